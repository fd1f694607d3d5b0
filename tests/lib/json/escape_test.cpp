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
