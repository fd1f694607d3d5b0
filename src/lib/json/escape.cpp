#include "lib/json/escape.hpp"

#include "lib/text/utf8.hpp"

namespace lib::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that are copied without a look: printable ASCII other than '"', '\', '<', '>', '&'.
struct SafeTable {
  bool safe[256] = {};
  constexpr SafeTable() {
    for (int c = 0x20; c < 0x80; ++c) safe[c] = true;
    safe[static_cast<unsigned char>('"')] = false;
    safe[static_cast<unsigned char>('\\')] = false;
    safe[static_cast<unsigned char>('<')] = false;
    safe[static_cast<unsigned char>('>')] = false;
    safe[static_cast<unsigned char>('&')] = false;
  }
};
constexpr SafeTable kSafe;

}  // namespace

void append_string(std::string& out, std::string_view s, bool escape_html) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  size_t start = 0;
  size_t i = 0;
  const size_t n = s.size();
  auto flush = [&](size_t upto) {
    if (upto > start) out.append(s.data() + start, upto - start);
  };
  while (i < n) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (kSafe.safe[b]) {
      ++i;
      continue;
    }
    if (b < 0x80) {
      if (!escape_html && (b == '<' || b == '>' || b == '&')) {
        ++i;
        continue;
      }
      flush(i);
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 15]);
      }
      ++i;
      start = i;
      continue;
    }
    lib::text::Rune r = lib::text::decode_rune(s.substr(i));
    if (r.r == lib::text::kRuneError && r.width == 1) {
      flush(i);
      out += "\\ufffd";
      ++i;
      start = i;
      continue;
    }
    if (r.r == 0x2028 || r.r == 0x2029) {
      flush(i);
      out += r.r == 0x2028 ? "\\u2028" : "\\u2029";
      i += r.width;
      start = i;
      continue;
    }
    i += r.width;
  }
  flush(n);
  out.push_back('"');
}

}  // namespace lib::json
