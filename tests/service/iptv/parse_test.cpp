// The playlist reader and the channel mapping, as pure functions over texts.
#include <gtest/gtest.h>

#include <string>

#include "lib/json/json.hpp"
#include "service/iptv/iptv.hpp"
#include "support/support.hpp"

namespace iptv = service::iptv;

namespace {

// The channel file a playlist becomes, or the reader's error text.
std::string channels(std::string_view text) {
  // A parse failure is returned as "error: <msg>", the same form err() builds from the error
  // constants, so every case compares one string.
  auto tracks = iptv::parse_playlist(text);
  if (!tracks) return "error: " + tracks.error().msg;
  return lib::json::to_json(iptv::to_channels(*tracks));
}

std::string err(std::string_view text) { return "error: " + std::string(text); }

// The tvg-id attribute never reaches the channel file. Only tvg-logo → logo, group-title → title,
// the text after the comma → name, and the address line → url are mapped.
const std::string kNews = R"(#EXTINF:-1 tvg-id="n" tvg-logo="http://l/n.png" group-title="News",News)";

TEST(IptvParse, PlaylistsAndTheirChannelFiles) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const std::string header = err(iptv::kHeaderError);
  const std::string extinf = err(iptv::kExtinfError);
  const std::string length = err(iptv::kLengthError);
  const std::string uri = err(iptv::kUriError);
  const Case cases[] = {
      {"zero bytes", "", "[]"},
      {"the header alone", "#EXTM3U", "[]"},
      {"the header with attributes", "#EXTM3U x-tvg-url=\"e.xml\"\n", "[]"},
      {"a byte-order mark alone", "\xEF\xBB\xBF", "[]"},
      {"an empty first line", "\n#EXTM3U", header},
      {"a lone line feed", "\n", header},
      {"an indented header", " #EXTM3U", header},
      {"an HTML page", "<!DOCTYPE html>\n<html><body>404 Not Found</body></html>\n", header},
      {"binary junk", std::string("\x00\x01\xff\xfe#EXTM3U", 11), header},
      {"a track", "#EXTM3U\n" + kNews + "\nhttp://s/n.m3u8\n",
       R"([{"logo":"http://l/n.png","name":"News","title":"News","url":"http://s/n.m3u8"}])"},
      {"a byte-order mark before it", "\xEF\xBB\xBF#EXTM3U\n" + kNews + "\nhttp://s/n.m3u8\n",
       R"([{"logo":"http://l/n.png","name":"News","title":"News","url":"http://s/n.m3u8"}])"},
      {"CRLF line ends", "#EXTM3U\r\n" + kNews + "\r\nhttp://s/n.m3u8\r\n",
       R"([{"logo":"http://l/n.png","name":"News","title":"News","url":"http://s/n.m3u8"}])"},
      {"no address line", "#EXTM3U\n" + kNews, R"([{"logo":"http://l/n.png","name":"News","title":"News"}])"},
      {"no comma", "#EXTM3U\n#EXTINF:-1 News\nhttp://s/n\n", extinf},
      {"a letter length", "#EXTM3U\n#EXTINF:abc,x\n", length},
      {"a fraction length", "#EXTM3U\n#EXTINF:-1.5,x\n", length},
      {"an HLS segment length", "#EXTM3U\n#EXTINF:10.010,\nseg0.ts\n", length},
      {"no length", "#EXTM3U\n#EXTINF:,x\n", length},
      {"a length beyond 64 bits", "#EXTM3U\n#EXTINF:9223372036854775808,x\n", length},
      {"a plus sign", "#EXTM3U\n#EXTINF:+5,x\n", R"([{"name":"x"}])"},
      {"a blank before the length", "#EXTM3U\n#EXTINF: -1,x\n", R"([{"name":"x"}])"},
      {"no colon after the tag", "#EXTM3U\n#EXTINF-1,x\n", R"([{"name":"x"}])"},
      {"an address first", "#EXTM3U\nhttp://s/n.m3u8\n#EXTINF:-1,x\n", uri},
      {"an indented EXTINF first", "#EXTM3U\n    #EXTINF:-1,x\nhttp://s/x\n", uri},
      {"a rule line first", "#EXTM3U\n=====\n#EXTINF:-1,x\n", uri},
      {"an HLS master playlist", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1280000\nlow/index.m3u8\n", uri},
      {"two address lines", "#EXTM3U\n#EXTINF:-1,x\nhttp://s/1\nhttp://s/2\n", R"([{"name":"x","url":"http://s/2"}])"},
      {"a blank-only line after the address", "#EXTM3U\n#EXTINF:-1,x\nhttp://s/1\n   \n",
       R"([{"name":"x","url":"http://s/1"}])"},
      {"blanks around the address and the name", "#EXTM3U\n#EXTINF:-1,  x y  \n  http://s/1  \n",
       R"([{"name":"x y","url":"http://s/1"}])"},
      {"comments and empty lines between", "#EXTM3U\n\n#EXTINF:-1,x\n# a note\n#EXTVLCOPT:a=b\n\nhttp://s/1",
       R"([{"name":"x","url":"http://s/1"}])"},
      {"a header line later on", "#EXTM3U\n#EXTINF:-1,x\nhttp://s/1\n#EXTM3U\n", R"([{"name":"x","url":"http://s/1"}])"},
      {"a repeated attribute", "#EXTM3U\n#EXTINF:-1 group-title=\"A\" group-title=\"B\",x\n", R"([{"name":"x","title":"B"}])"},
      {"a logo with a query", "#EXTM3U\n#EXTINF:-1 tvg-logo=\"http://l/x.png?w=1&h=2\",x\n",
       R"([{"logo":"http://l/x.png?w=1\u0026h=2","name":"x"}])"},
      {"a comma inside quotes", "#EXTM3U\n#EXTINF:-1 user-agent=\"a, b\" group-title=\"G\",Name\n",
       R"([{"name":"Name","title":"G"}])"},
      {"a comma in the name", "#EXTM3U\n#EXTINF:-1,A, B\n", R"([{"name":"A, B"}])"},
      {"every comma quoted", "#EXTM3U\n#EXTINF:-1 a=\"x,y\n", R"([{"name":"y"}])"},
      {"keys compared exactly", "#EXTM3U\n#EXTINF:-1 TVG-LOGO=\"http://l/a\" Group-Title=\"G\",x\n", R"([{"name":"x"}])"},
      {"an empty logo", "#EXTM3U\n#EXTINF:-1 tvg-logo=\"\",x\n", R"([{"name":"x"}])"},
      {"nothing but a length", "#EXTM3U\n#EXTINF:-1,\n", "[{}]"},
      {"markup in the name", "#EXTM3U\n#EXTINF:-1,<b>&\n", R"([{"name":"\u003cb\u003e\u0026"}])"},
      {"a line separator in the name", "#EXTM3U\n#EXTINF:-1,a\u2028b\n", R"([{"name":"a\u2028b"}])"},
      {"a byte that is no UTF-8", "#EXTM3U\n#EXTINF:-1,a\xff" "b\n", R"([{"name":"a\ufffdb"}])"},
      {"GBK text", "#EXTM3U\n#EXTINF:-1 group-title=\"\xd1\xeb\xca\xd3\",CCTV\n",
       R"([{"name":"CCTV","title":"\ufffd\ufffd\ufffd\ufffd"}])"},
      {"an empty group", "#EXTM3U\n#EXTINF:-1 group-title=\"\",x\nhttp://s/x\n", R"([{"name":"x","url":"http://s/x"}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(channels(c.in), c.out) << c.what;
}

TEST(IptvParse, TracksKeepLengthAndEveryAttribute) {
  // The unquoted x=y and the bare word "bad" give no tags. Both tvg-id values are kept in order,
  // and +17 is read as 17.
  auto tracks = iptv::parse_playlist("#EXTM3U\n#EXTINF:+17 tvg-id=\"a\" x=y tvg-id=\"b\" bad key=\"v\",N\nu\n");
  ASSERT_TRUE(tracks.has_value()) << tracks.error().msg;
  ASSERT_EQ(tracks->size(), 1u);
  const auto& t = (*tracks)[0];
  EXPECT_EQ(t.length, 17);
  EXPECT_EQ(t.name, "N");
  EXPECT_EQ(t.uri, "u");
  ASSERT_EQ(t.tags.size(), 3u);
  EXPECT_EQ(t.tags[0].key, "tvg-id");
  EXPECT_EQ(t.tags[0].value, "a");
  EXPECT_EQ(t.tags[1].value, "b");
  EXPECT_EQ(t.tags[2].key, "key");
}

TEST(IptvParse, VeryLongLines) {
  const std::string name(1 << 20, 'n');
  const std::string url = "http://s/" + std::string(1 << 20, 'u');
  auto out = channels("#EXTM3U\n#EXTINF:-1 tvg-logo=\"" + std::string(1 << 20, 'l') + "\"," + name + "\n" + url + "\n");
  EXPECT_EQ(out.size(), 3 * (1u << 20) + 9 + std::string(R"([{"logo":"","name":"","url":""}])").size());
  // A long run of key letters without a value does not make the scan slow or wrong.
  EXPECT_EQ(channels("#EXTM3U\n#EXTINF:-1 " + std::string(1 << 20, 'k') + ",x\n"), R"([{"name":"x"}])");
}

TEST(IptvParse, FixturePlaylistsGiveTheirChannelFiles) {
  const std::string dir = testsupport::source_dir() + "/tests/fixtures/iptv/";
  // These fixtures are also imported end to end in the download tests, with the same expected
  // files.
  for (const char* name : {"base_flush", "duplicate", "kodi", "pipe", "url_tvg", "user_agent", "vlcopt"}) {
    const std::string text = testsupport::read_file(dir + name + ".m3u");
    EXPECT_EQ(channels(text), testsupport::read_file(dir + name + ".json")) << name;
  }
  // Indented tracks are addresses; so is a rule line before the first track.
  EXPECT_EQ(channels(testsupport::read_file(dir + "base.m3u")), err(iptv::kUriError));
  EXPECT_EQ(channels(testsupport::read_file(dir + "comment.m3u")), err(iptv::kUriError));
}

TEST(IptvParse, RequestUrlEncodesWhatAUrlCannotHold) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"http://h/a b.m3u", "http://h/a%20b.m3u"},
      {"http://h/频道.m3u", "http://h/%E9%A2%91%E9%81%93.m3u"},
      {"https://h:8080/x?q=a b#f g", "https://h:8080/x?q=a%20b#f%20g"},
      {"http://h", "http://h"},
      {"http://h/ok/%41?x=1&y=2", "http://h/ok/%41?x=1&y=2"},
      {"http://h/\x7f", "http://h/%7F"},
  };
  // Blanks, non-ASCII bytes and DEL become upper-case %XX. An existing %41 and the characters ? &
  // = # are kept, and the fragment is encoded too.
  for (const auto& c : cases) EXPECT_EQ(iptv::request_url(c.in), c.out) << c.in;
}

}  // namespace
