// Playlists handed on with the credential of the link they were asked for with.
#include <gtest/gtest.h>

#include "server/api/hls_links.hpp"

namespace {

// Each row feeds a playlist to PlaylistWithToken with the token "a.b-c_d" and compares the whole
// output: relative URIs, server paths and quoted URI attributes gain token before any fragment and
// trailing blanks, while URIs with a scheme or a leading "//" stay untouched.
TEST(PlaylistWithToken, EveryRelativeUriCarriesTheToken) {
  struct Row {
    // Label streamed with a failing row so the failure names its case.
    const char* what;
    // The expected output differs from the input only where a token was added, so every other byte
    // must come through unchanged.
    std::string in, out;
  };
  const Row rows[] = {
      {"the pre-written playlist",
       "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\t\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n#EXT-X-MEDIA-SEQUENCE:0\n"
       "#EXTINF:3.000000,\n0.ts\n#EXTINF:1.000000,\n1.ts\n#EXT-X-ENDLIST",
       "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\t\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n#EXT-X-MEDIA-SEQUENCE:0\n"
       "#EXTINF:3.000000,\n0.ts?token=a.b-c_d\n#EXTINF:1.000000,\n1.ts?token=a.b-c_d\n#EXT-X-ENDLIST"},
      {"a URI with a query of its own", "#EXTINF:3,\n7.ts?v=2\n", "#EXTINF:3,\n7.ts?v=2&token=a.b-c_d\n"},
      {"line ends of CR LF, blank lines, blanks around a URI", "#EXTM3U\r\n\r\n  0.ts \r\n",
       "#EXTM3U\r\n\r\n  0.ts?token=a.b-c_d \r\n"},
      {"a URI attribute of a tag", "#EXT-X-MAP:URI=\"init.mp4\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"k/key\",IV=0x1\n",
       "#EXT-X-MAP:URI=\"init.mp4?token=a.b-c_d\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"k/key?token=a.b-c_d\",IV=0x1\n"},
      {"an attribute whose name only ends in URI", "#EXT-X-X:XURI=\"a.ts\"\n", "#EXT-X-X:XURI=\"a.ts\"\n"},
      {"a path of this server", "/transcodes/u/0.ts\n", "/transcodes/u/0.ts?token=a.b-c_d\n"},
      {"another host never gets the credential",
       "http://elsewhere.example/0.ts\n//elsewhere.example/1.ts\n#EXT-X-MAP:URI=\"https://e.example/i.mp4\"\n",
       "http://elsewhere.example/0.ts\n//elsewhere.example/1.ts\n#EXT-X-MAP:URI=\"https://e.example/i.mp4\"\n"},
      {"a colon after the path is no scheme", "a/b:c.ts\n", "a/b:c.ts?token=a.b-c_d\n"},
      {"a fragment stays last", "0.ts#t=1\n", "0.ts?token=a.b-c_d#t=1\n"},
      {"nothing at all", "", ""},
  };
  // Dots, hyphens and underscores in the token are left unescaped here.
  for (const auto& r : rows) EXPECT_EQ(server::api::PlaylistWithToken(r.in, "a.b-c_d"), r.out) << r.what;
}

// A space becomes "+", and "&" and "=" are percent-encoded so the token cannot end its own query
// field early.
TEST(PlaylistWithToken, TheTokenIsEscapedForAQuery) {
  EXPECT_EQ(server::api::PlaylistWithToken("0.ts\n", "a b&c=d"), "0.ts?token=a+b%26c%3Dd\n");
}

}  // namespace
