#include "lib/text/strconv.hpp"

#include <charconv>
#include <limits>

#include "lib/text/utf8.hpp"

namespace lib::text {
namespace {

Result<int64_t> parse_int(std::string_view s, std::string_view fn) {
  auto err = [&](const char* what) {
    return fail(std::string("strconv.") + std::string(fn) + ": parsing " + Quote(s) + ": " + what);
  };
  std::string_view digits = s;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return err("invalid syntax");
  uint64_t n = 0;
  constexpr uint64_t cutoff = std::numeric_limits<uint64_t>::max() / 10 + 1;
  for (char c : digits) {
    if (c < '0' || c > '9') return err("invalid syntax");
    if (n >= cutoff) return err("value out of range");
    n *= 10;
    uint64_t n1 = n + static_cast<uint64_t>(c - '0');
    if (n1 < n) return err("value out of range");
    n = n1;
  }
  constexpr uint64_t limit = uint64_t{1} << 63;
  if (!neg && n >= limit) return err("value out of range");
  if (neg && n > limit) return err("value out of range");
  if (neg) return n == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

Result<int64_t> Atoi(std::string_view s) { return parse_int(s, "Atoi"); }
Result<int64_t> ParseInt(std::string_view s) { return parse_int(s, "ParseInt"); }

void append_quoted_body(std::string& out, std::string_view s, bool escape_quotes) {
  while (!s.empty()) {
    Rune r = decode_rune(s);
    if (r.width == 1 && r.r == kRuneError) {
      unsigned char b = static_cast<unsigned char>(s[0]);
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else if (r.r == '"' || r.r == '\\') {
      if (escape_quotes) out.push_back('\\');
      out.push_back(static_cast<char>(r.r));
    } else if (is_print(r.r)) {
      out.append(s.substr(0, r.width));
    } else {
      switch (r.r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r.r < ' ' || r.r == 0x7F) {
            out += "\\x";
            out.push_back(kHex[(r.r >> 4) & 15]);
            out.push_back(kHex[r.r & 15]);
          } else if (r.r < 0x10000) {
            out += "\\u";
            for (int sh = 12; sh >= 0; sh -= 4) out.push_back(kHex[(r.r >> sh) & 15]);
          } else {
            out += "\\U";
            for (int sh = 28; sh >= 0; sh -= 4) out.push_back(kHex[(r.r >> sh) & 15]);
          }
      }
    }
    s.remove_prefix(r.width);
  }
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  append_quoted_body(out, s);
  out.push_back('"');
  return out;
}

std::string itoa(int64_t v) {
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  return std::string(buf, p);
}

}  // namespace lib::text
