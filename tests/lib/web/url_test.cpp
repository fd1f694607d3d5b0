/*
 * Checks the lib::web text helpers against fixed expectations: path unescaping, query parsing,
 * query and path escaping, relative hrefs, HTML escaping, and the request target written to logs.
 */
#include <gtest/gtest.h>

#include "lib/web/url.hpp"

using namespace lib::web;

TEST(Url, UnescapePath) {
  struct Row { const char* in; const char* want; const char* err; };
  // A row with neither want nor err only passes through the loop. The "/a%00.js" result is checked
  // after the loop, because a const char* cannot hold the decoded NUL.
  const Row rows[] = {
      {"/a%20b", "/a b", nullptr},
      {"/a+b", "/a+b", nullptr},                       // '+' is no blank in a path
      {"/coverserver/..%2F..%2Fdb", "/coverserver/../../db", nullptr},
      {"/x%E4%B8%AD", "/x\xE4\xB8\xAD", nullptr},
      {"/a%00.js", nullptr, nullptr},
      {"/bad%zz", nullptr, "invalid URL escape \"%zz\""},
      {"/cut%4", nullptr, "invalid URL escape \"%4\""},
      {"/cut%", nullptr, "invalid URL escape \"%\""},
  };
  for (const auto& r : rows) {
    auto got = unescape_path(r.in);
    if (r.err) {
      ASSERT_FALSE(got.has_value()) << r.in;
      EXPECT_EQ(got.error().msg, r.err);
    } else if (r.want) {
      ASSERT_TRUE(got.has_value()) << r.in;
      EXPECT_EQ(*got, r.want);
    }
  }
  auto nul = unescape_path("/a%00.js");
  ASSERT_TRUE(nul.has_value());
  // The 6-byte length keeps the NUL, so the comparison covers the bytes after it.
  EXPECT_EQ(*nul, std::string("/a\0.js", 6));
}

TEST(Url, ParseQueryKeepsOrderAndSkipsBadPairs) {
  // Expected results: '+' becomes a blank, repeated keys stay in order, a pair with a bad escape
  // or a ';' is dropped, an empty segment is skipped, "flag" gets an empty value and "=v" gets an
  // empty key.
  Pairs q = parse_query("token=a%2Bb+c&x=1&token=second&bad=%zz&semi=1;2&&flag&=v");
  std::vector<std::pair<std::string, std::string>> want = {
      {"token", "a+b c"}, {"x", "1"}, {"token", "second"}, {"flag", ""}, {"", "v"}};
  EXPECT_EQ(q.items, want);
  // get returns the first of the two token values.
  EXPECT_EQ(q.get("token"), "a+b c");
  EXPECT_EQ(q.find("missing"), nullptr);
}

TEST(Url, Escapes) {
  // A JWT passes the query escape unchanged; reserved characters do not.
  std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJ1aWQiOjF9.abc-_";
  EXPECT_EQ(query_escape(jwt), jwt);
  // A blank becomes '+', and é becomes its two UTF-8 bytes, %C3%A9.
  EXPECT_EQ(query_escape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(*query_unescape(query_escape("a b&c=d/é+")), "a b&c=d/é+");

  EXPECT_EQ(escape_path("/api/file/basic/list/"), "/api/file/basic/list/");
  EXPECT_EQ(escape_path("/a b/中?#%"), "/a%20b/%E4%B8%AD%3F%23%25");
  EXPECT_EQ(escape_path("/$&+,:;=@"), "/$&+,:;=@");
  // A colon in the first segment gets a "./" prefix so that the text is not read as a scheme.
  EXPECT_EQ(relative_href("a:b.txt"), "./a:b.txt");
  EXPECT_EQ(relative_href("dir/"), "dir/");
  EXPECT_EQ(html_escape("<a href=\"x\">&'"), "&lt;a href=&#34;x&#34;&gt;&amp;&#39;");
}

TEST(Url, LoggedTargetsHideTheToken) {
  struct Row { const char* path; const char* query; const char* want; };
  // Any key that unescapes to token is masked, even when spelled tok%65n. Other query text is kept
  // as given, while the path is escaped, so a newline in it becomes %0A.
  const Row rows[] = {
      {"/api/user", "", "/api/user"},
      {"/mediaserver/1/a b.mp4", "token=eyJ.x.y", "/mediaserver/1/a%20b.mp4?token=***"},
      {"/x", "a=1&token=s&tok%65n=t&b=2", "/x?a=1&token=***&tok%65n=***&b=2"},
      {"/x", "a=%0d%0a", "/x?a=%0d%0a"},
      {"/x\n", "", "/x%0A"},
  };
  for (const auto& r : rows) EXPECT_EQ(loggable_target(r.path, r.query), r.want) << r.path << "?" << r.query;
}
