/*
 * Runs lib::web::check_url_reference over two tables: references it must accept, and references it
 * must refuse along with the exact error text. Each expected refusal reads parse, then the quoted
 * input, then a reason. In the quoted input, control bytes and bytes from 0x80 up appear as \x
 * escapes.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/web/url.hpp"

namespace {

TEST(UrlReference, AcceptsWhatTheParserReads) {
  // Some of these look odd but must pass: a space or a non-ASCII byte in a path, a bad escape
  // after '?', a second port after the host, and a drive path whose letter reads as a scheme.
  const char* const valid[] = {
      "",
      "list.m3u",
      "/srv/iptv/my list.m3u",
      "/srv/频道.m3u",
      "/srv/100%25.m3u",
      "https://h/a b.m3u?x=1&y=2#f",
      "HTTP://x/a.m3u",
      "//host/p",
      "///three/slashes",
      "rtmp://h/live",
      "file:///etc/passwd",
      "tv:1.m3u",
      "mailto:a@b",
      "C:\\iptv\\a.m3u",
      "a?b:c",
      "http://h?x=%zz",
      "http://h:80:90/x",
      "http://[::1]:8080/x",
      "http://[fe80::1%25en0]/x",
      "http://u:p%41@h/x",
      "http://h/a#b\tc",        // control bytes pass after '#'
      "http://%C3%A9.example/",  // a host escapes bytes from 0x80 up
      "http://h/%e9%a2%91",
      "*",
  };
  for (const char* s : valid) {
    auto st = lib::web::check_url_reference(s);
    // Gtest evaluates the streamed text only when the check fails, so error() is read only for a
    // reference that was refused.
    EXPECT_TRUE(st.has_value()) << s << ": " << st.error().msg;
  }
}

TEST(UrlReference, RefusalsNameTheTextAndTheReason) {
  // Inputs are std::string so that a row can hold an embedded NUL byte, which a C string would cut
  // off.
  struct Case {
    std::string in;
    std::string msg;
  };
  // When the bad escape lies before '#', only the text before '#' is quoted: "%zz#frag" is quoted
  // as "%zz". An escape in the fragment quotes the whole input. The reported escape is the '%' and
  // at most two following bytes, as in "%.m" or "%".
  const Case cases[] = {
      {"%zz", R"(parse "%zz": invalid URL escape "%zz")"},
      {"%zz#frag", R"(parse "%zz": invalid URL escape "%zz")"},
      {"/a b#%zz", R"(parse "/a b#%zz": invalid URL escape "%zz")"},
      {"/srv/100%.m3u", R"(parse "/srv/100%.m3u": invalid URL escape "%.m")"},
      {"/a%", R"(parse "/a%": invalid URL escape "%")"},
      {"/a%4", R"(parse "/a%4": invalid URL escape "%4")"},
      {"my tv:1.m3u", R"(parse "my tv:1.m3u": first path segment in URL cannot contain colon)"},
      {"1a:b", R"(parse "1a:b": first path segment in URL cannot contain colon)"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"http://exa mple.com/x", R"(parse "http://exa mple.com/x": invalid character " " in host name)"},
      {"http://h^/x", R"(parse "http://h^/x": invalid character "^" in host name)"},
      {"http://h:abc/x", R"(parse "http://h:abc/x": invalid port ":abc" after host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://[::1/x", R"(parse "http://[::1/x": missing ']' in host)"},
      {"http://h%2e/x", R"(parse "http://h%2e/x": invalid URL escape "%2e")"},
      {"http://[fe80::1%25%2F]/", R"(parse "http://[fe80::1%25%2F]/": invalid URL escape "%2F")"},
      {"http://u ser@h/x", R"(parse "http://u ser@h/x": net/url: invalid userinfo)"},
      {"http://ü@h/x", R"(parse "http://ü@h/x": net/url: invalid userinfo)"},
      {"http://u%zz@h/x", R"(parse "http://u%zz@h/x": invalid URL escape "%zz")"},
      {"/a\tb", R"(parse "/a\tb": net/url: invalid control character in URL)"},
      {std::string("/a\x7f", 3), R"(parse "/a\x7f": net/url: invalid control character in URL)"},
      {std::string("/a\0b", 4), R"(parse "/a\x00b": net/url: invalid control character in URL)"},
      {"/\xff%zz", R"(parse "/\xff%zz": invalid URL escape "%zz")"},
  };
  for (const auto& c : cases) {
    auto st = lib::web::check_url_reference(c.in);
    // The assertion ends the test at the first wrongly accepted input, before error() is read.
    ASSERT_FALSE(st.has_value()) << c.in;
    EXPECT_EQ(st.error().msg, c.msg) << c.in;
  }
}

}  // namespace
