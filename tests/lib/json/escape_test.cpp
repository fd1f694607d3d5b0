/*
 * Checks quote, which wraps a byte string in JSON quotes, in two forms: a default form that also
 * escapes the HTML characters < & >, and a form called with false, as for logs, that leaves them
 * as they are. The first test gives both expected forms for each input. The second places each
 * awkward piece at every offset inside long runs, so that the block copying of plain runs is
 * tested at every boundary; it also checks append_string.
 */
#include <gtest/gtest.h>

#include "lib/json/escape.hpp"

using lib::json::quote;

TEST(JsonString, Escaping) {
  struct Row { std::string in; std::string api; std::string log; };
  const Row rows[] = {
      {"<a&b>", R"("\u003ca\u0026b\u003e")", R"("<a&b>")"},
      {"\"\\\n\r\t", R"("\"\\\n\r\t")", R"("\"\\\n\r\t")"},
      {std::string("\x01\x08\x0c\x1f", 4), R"("\u0001\u0008\u000c\u001f")", R"("\u0001\u0008\u000c\u001f")"},
      {"\x7f", "\"\x7f\"", "\"\x7f\""},
      {"\u2028\u2029", R"("\u2028\u2029")", R"("\u2028\u2029")"},
      {"中", "\"中\"", "\"中\""},
      {"\xff", R"("\ufffd")", R"("\ufffd")"},
      {"\xe4\xb8", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd")"},
      {"\xc0\x80", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\"", "\"\xef\xbf\xbd\""},
      {std::string("a\0b", 3), R"("a\u0000b")", R"("a\u0000b")"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(quote(r.in), r.api) << r.in;
    EXPECT_EQ(quote(r.in, false), r.log) << r.in;
  }
}

TEST(JsonString, LongTextsEscapeLikeShortOnes) {
  // Long runs are copied in blocks; whatever the block boundaries, each piece must come out
  // as it does on its own.
  const std::string pieces[] = {"\"", "\\", "<", "&", ">", "\x01", "\x1f", "\x7f", "中",
                                "é", "\xf0\x9f\x98\x80", "\xff", "\xe4\xb8", "\u2028", " "};
  for (const auto& piece : pieces) {
    // Strips the surrounding quotes to get the piece's escaped form on its own.
    const std::string esc = quote(piece).substr(1, quote(piece).size() - 2);
    const std::string esc_log = quote(piece, false).substr(1, quote(piece, false).size() - 2);
    // Runs of up to 40 leading bytes move the piece across block boundaries.
    for (size_t before = 0; before <= 40; ++before) {
      for (size_t after : {size_t{0}, size_t{1}, size_t{3}, size_t{17}}) {
        auto wrap = [&](const std::string& mid, const char* quote_mark) {
          std::string s(quote_mark);
          s.append(before, 'a').append(mid).append(after, 'b').append(quote_mark);
          return s;
        };
        // With an empty quote mark, wrap builds the raw input; with a quote mark, it builds the
        // expected quoted output.
        const std::string in = wrap(piece, "");
        const std::string want = wrap(esc, "\"");
        const std::string want_log = wrap(esc_log, "\"");
        ASSERT_EQ(quote(in), want) << before << " " << after;
        ASSERT_EQ(quote(in, false), want_log) << before << " " << after;
      }
    }
  }
  std::string out = "prefix";
  // The quoted text is appended after the existing content, which stays in front of it.
  lib::json::append_string(out, std::string(1000, 'x'));
  EXPECT_EQ(out, std::string("prefix\"").append(1000, 'x').append("\""));
}
