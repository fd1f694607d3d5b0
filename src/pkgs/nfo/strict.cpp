/*
 * Checks a document byte by byte with the strict XML rules and rebuilds only its root element for
 * pugixml. Reader moves one cursor i_ through the document. Text, CDATA and tags are validated
 * everywhere, but they are appended to out_ only while stack_ holds an open element. Comments,
 * processing instructions and <! declarations are skipped and never copied. stack_ keeps views
 * into the document, so it must stay alive while root() runs. root() returns once the root's end
 * tag pops the last name, or the root start tag closes itself.
 */
#include "pkgs/nfo/strict.hpp"

#include <cstdint>
#include <vector>

#include "lib/text/utf8.hpp"

namespace pkgs::nfo {
namespace {

using lib::fail;

// Every byte from 0x80 up counts as a name byte, so multibyte UTF-8 names pass here; name() then
// checks that they decode.
bool is_name_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '.' || c == '-' || c >= 0x80;
}

// The Char production of XML 1.0.
bool is_xml_char(char32_t r) {
  // Surrogates, U+FFFE, U+FFFF and C0 controls other than tab, LF and CR are excluded.
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

bool is_space(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

// Only A to Z are folded, so "UTF-8" equals "utf-8", and non-ASCII bytes must match exactly.
bool equal_fold_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The quoted value after the first `param=` in a declaration's content, "" when there is
// none or it is not quoted.
std::string_view pseudo_attribute(std::string_view content, std::string_view param) {
  // The key is found by plain substring search with no blanks allowed around "=". For content
  // version="1.0" encoding="UTF-8" and param encoding, at is 14 and the value returned is UTF-8.
  const std::string key = std::string(param) + "=";
  const size_t at = content.find(key);
  if (at == std::string_view::npos) return {};
  std::string_view v = content.substr(at + key.size());
  if (v.empty() || (v[0] != '\'' && v[0] != '"')) return {};
  const size_t end = v.find(v[0], 1);
  if (end == std::string_view::npos) return {};
  return v.substr(1, end - 1);
}

class Reader {
 public:
  explicit Reader(std::string_view doc) : s_(doc) {}

  // An empty document, or one that ends before the root closes, fails with unexpected EOF.
  lib::Result<std::string> root() {
    for (;;) {
      if (at_end()) return fail("XML syntax error: unexpected EOF");
      if (s_[i_] != '<') {
        std::string seg = TRY(text(0, false));
        // Text outside the root is still validated, but it is dropped.
        if (!stack_.empty()) out_ += seg;
        continue;
      }
      ++i_;
      // A "<" as the last byte fails here as EOF.
      const char c = TRY(peek());
      if (c == '/') {
        ++i_;
        TRY(end_tag());
        // An end tag that empties the stack closes the root. An end tag with nothing open is
        // refused inside end_tag.
        if (stack_.empty()) return std::move(out_);
      } else if (c == '?') {
        ++i_;
        TRY(processing_instruction());
      } else if (c == '!') {
        ++i_;
        TRY(bang());
      } else if (TRY(start_tag())) {
        return std::move(out_);
      }
    }
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }

  lib::Result<char> peek() const {
    if (at_end()) return fail("XML syntax error: unexpected EOF");
    return s_[i_];
  }

  lib::Result<char> next() {
    const char c = TRY(peek());
    ++i_;
    return c;
  }

  void skip_space() {
    while (!at_end() && is_space(s_[i_])) ++i_;
  }

  // A name: name bytes, valid UTF-8, not starting with a digit, "-" or ".".
  lib::Result<std::string_view> name() {
    const size_t start = i_;
    while (!at_end() && is_name_byte(static_cast<unsigned char>(s_[i_]))) ++i_;
    const std::string_view n = s_.substr(start, i_ - start);
    if (n.empty()) return fail("XML syntax error: expected a name");
    const char first = n[0];
    // Only a digit, "-" or "." is refused as the first byte, so ":" or a non-ASCII byte may start
    // a name.
    if ((first >= '0' && first <= '9') || first == '-' || first == '.' || !lib::text::valid_utf8(n))
      return fail("XML syntax error: invalid XML name");
    return n;
  }

  // Character data, a quoted attribute value (quote given; the closing quote is consumed)
  // or a CDATA section's content ("]]>" consumed). Returns the bytes for pugixml.
  lib::Result<std::string> text(char quote, bool cdata) {
    // Character data stops before "<" or at EOF; the EOF case is then refused by root(). "]]>" is
    // refused anywhere outside CDATA, attribute values included. Inside CDATA, "&" and "<" are
    // kept as raw bytes.
    std::string seg;
    for (;;) {
      if (at_end()) {
        if (cdata || quote) return fail("XML syntax error: unexpected EOF");
        return seg;
      }
      const char c = s_[i_];
      if (s_.substr(i_, 3) == "]]>") {
        if (!cdata) return fail("XML syntax error: unescaped ]]> not in CDATA section");
        i_ += 3;
        return seg;
      }
      if (c == '<' && !cdata) {
        if (quote) return fail("XML syntax error: unescaped < inside quoted string");
        return seg;
      }
      if (quote && c == quote) {
        ++i_;
        return seg;
      }
      if (c == '&' && !cdata) {
        TRY(reference(seg));
        continue;
      }
      const lib::text::Rune r = lib::text::decode_rune(s_.substr(i_));
      // An invalid byte decodes as kRuneError with width 1. A literal U+FFFD is three bytes wide
      // and passes.
      if (r.r == lib::text::kRuneError && r.width == 1) return fail("XML syntax error: invalid UTF-8");
      if (!is_xml_char(r.r)) return fail("XML syntax error: illegal character code");
      seg.append(s_.substr(i_, r.width));
      i_ += r.width;
    }
  }

  // One of the five predefined entities or a character reference naming an XML character
  // (a surrogate stands for U+FFFD), ending in ";".
  lib::Status reference(std::string& seg) {
    // The reference text itself is copied so that pugixml expands it later. The one exception is a
    // surrogate reference, which is replaced by the bytes of U+FFFD.
    const size_t start = i_;
    ++i_;  // '&'
    if (TRY(peek()) == '#') {
      ++i_;
      int base = 10;
      // Only lowercase "x" marks hex, so in "&#X41;" the "X" ends the digits at zero and the
      // reference is refused.
      if (TRY(peek()) == 'x') {
        base = 16;
        ++i_;
      }
      uint64_t v = 0;
      size_t digits = 0;
      for (;;) {
        const char d = TRY(peek());
        int x;
        if (d >= '0' && d <= '9') x = d - '0';
        else if (base == 16 && d >= 'a' && d <= 'f') x = d - 'a' + 10;
        else if (base == 16 && d >= 'A' && d <= 'F') x = d - 'A' + 10;
        else break;
        ++i_;
        ++digits;
        // Accumulation stops once v passes 0x10FFFF, which keeps a long run of digits from
        // overflowing. v stays above the limit, and the check below refuses it.
        if (v <= 0x10FFFF) v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(x);
      }
      // next() consumes the byte after the digits, so "&#;" (no digits) and "&#65 " (no ";") both
      // fail.
      if (TRY(next()) != ';' || digits == 0 || v > 0x10FFFF) return fail("XML syntax error: invalid character entity");
      char32_t r = static_cast<char32_t>(v);
      // For example, &#xD800; becomes U+FFFD. The early return keeps the reference text itself out
      // of seg.
      if (r >= 0xD800 && r <= 0xDFFF) {
        lib::text::append_utf8(seg, lib::text::kRuneError);
        return {};
      }
      // Non-surrogate non-characters such as &#0; or &#xFFFE; are refused.
      if (!is_xml_char(r)) return fail("XML syntax error: illegal character code");
    } else {
      const size_t n0 = i_;
      while (!at_end() && is_name_byte(static_cast<unsigned char>(s_[i_]))) ++i_;
      const std::string_view n = s_.substr(n0, i_ - n0);
      // The name may be empty or contain any name bytes; only the five predefined names followed
      // by ";" pass.
      if (TRY(next()) != ';' || !(n == "lt" || n == "gt" || n == "amp" || n == "apos" || n == "quot"))
        return fail("XML syntax error: invalid character entity");
    }
    seg.append(s_.substr(start, i_ - start));
    return {};
  }

  lib::Status end_tag() {
    const std::string_view n = TRY(name());
    skip_space();
    // Blanks may follow the name ("</a >") but may not come before it.
    if (TRY(next()) != '>') return fail("XML syntax error: invalid characters in end element");
    if (stack_.empty()) return fail("XML syntax error: unexpected end element");
    if (stack_.back() != n) return fail("XML syntax error: element closed by another name");
    stack_.pop_back();
    // End tags are written in their plain form whether or not blanks followed the name.
    out_.append("</").append(n).append(">");
    return {};
  }

  // The start tag after "<"; true when it closed the root element.
  lib::Result<bool> start_tag() {
    const std::string_view n = TRY(name());
    // Appended rather than "<" + std::string(n): g++ 12 warns (-Wrestrict) about the inlined
    // copy of operator+(const char*, string&&).
    std::string tag(1, '<');
    tag.append(n);
    bool empty = false;
    for (;;) {
      skip_space();
      const char c = TRY(next());
      if (c == '/') {
        if (TRY(next()) != '>') return fail("XML syntax error: expected /> in element");
        empty = true;
        break;
      }
      if (c == '>') break;
      // Steps back so that name() rereads the byte just taken as the start of an attribute name.
      --i_;
      const std::string_view attr = TRY(name());
      skip_space();
      if (TRY(next()) != '=') return fail("XML syntax error: attribute name without = in element");
      skip_space();
      const char q = TRY(next());
      if (q != '"' && q != '\'') return fail("XML syntax error: unquoted or missing attribute value in element");
      const std::string value = TRY(text(q, false));
      // The value is rewrapped in its own quote character; text stopped at that quote, so the
      // value holds no raw copy of it.
      tag.append(" ").append(attr).append("=").append(1, q).append(value).append(1, q);
    }
    tag += empty ? "/>" : ">";
    out_ += tag;
    // A self-closing tag with nothing open is the root itself. One inside the root only adds to
    // out_.
    if (empty) return stack_.empty();
    // The name is a view into the document, and end_tag compares against it.
    stack_.push_back(n);
    return false;
  }

  // After "<?": the target, then everything up to "?>". An XML declaration must name
  // version 1.0 (or none) and UTF-8 (or none).
  lib::Status processing_instruction() {
    const std::string_view target = TRY(name());
    skip_space();
    // The content runs from after the target and its blanks up to the first "?>". A missing "?>"
    // fails.
    const size_t end = s_.find("?>", i_);
    if (end == std::string_view::npos) return fail("XML syntax error: unexpected EOF");
    const std::string_view content = s_.substr(i_, end - i_);
    i_ = end + 2;
    // Only a target spelled exactly "xml" is checked; every other processing instruction is
    // skipped whole.
    if (target != "xml") return {};
    const std::string_view ver = pseudo_attribute(content, "version");
    // A missing or unquoted version reads as "" and is accepted as none.
    if (!ver.empty() && ver != "1.0") return fail("xml: unsupported version; only version 1.0 is supported");
    const std::string_view enc = pseudo_attribute(content, "encoding");
    if (!enc.empty() && !equal_fold_ascii(enc, "utf-8")) return fail("xml: encoding declared but not read");
    return {};
  }

  // Skips a comment after "<!--": "--" may stand only before its closing ">".
  lib::Status comment() {
    // b0 and b1 hold the two bytes before b. For <!-- a-- b -->, the " " after "--" fails; <!---->
    // closes at once.
    char b0 = 0, b1 = 0;
    for (;;) {
      const char b = TRY(next());
      if (b0 == '-' && b1 == '-') {
        if (b != '>') return fail(R"(XML syntax error: invalid sequence "--" not allowed in comments)");
        return {};
      }
      b0 = b1;
      b1 = b;
    }
  }

  // After "<!": a comment, a CDATA section, or a declaration such as DOCTYPE, skipped to
  // its ">" with its quoted parts, nested brackets and comments (an internal subset).
  lib::Status bang() {
    const char c = TRY(next());
    if (c == '-') {
      // "<!-" followed by any byte other than "-" is refused.
      if (TRY(next()) != '-') return fail("XML syntax error: invalid sequence <!- not part of <!--");
      return comment();
    }
    if (c == '[') {
      if (s_.substr(i_, 6) != "CDATA[") return fail("XML syntax error: invalid <![ sequence");
      i_ += 6;
      const std::string data = TRY(text(0, true));
      // CDATA before or after the root is checked and dropped; inside it, the content is rewrapped
      // for pugixml.
      if (!stack_.empty()) out_.append("<![CDATA[").append(data).append("]]>");
      return {};
    }
    // Inside a declaration, inquote holds the open quote character, and depth counts "<" levels
    // outside quotes and comments. The declaration ends only at an unquoted ">" at depth 0.
    char inquote = 0;
    int depth = 0;
    for (;;) {
      char b = TRY(next());
      if (inquote == 0 && b == '>' && depth == 0) return {};
      // The loop runs again when a byte was consumed while matching "<!--" and did not fit. For
      // example, in "<<", the second "<" opens a further level.
      for (bool again = true; again;) {
        again = false;
        if (inquote != 0) {
          if (b == inquote) inquote = 0;
        } else if (b == '\'' || b == '"') {
          inquote = b;
        } else if (b == '>') {
          --depth;
        } else if (b == '<') {
          // "<!--" starts a comment, skipped to "-->"; any other "<" opens a level.
          static constexpr std::string_view kOpen = "!--";
          bool matched = true;
          for (char want : kOpen) {
            b = TRY(next());
            if (b != want) {
              matched = false;
              break;
            }
          }
          if (!matched) {
            ++depth;
            again = true;  // the byte that did not match is looked at as it stands
            continue;
          }
          // An inner comment is skipped to the first "-->" without the "--" rule that comment()
          // applies.
          char b0 = 0, b1 = 0;
          for (;;) {
            const char x = TRY(next());
            if (b0 == '-' && b1 == '-' && x == '>') break;
            b0 = b1;
            b1 = x;
          }
        }
      }
    }
  }

  // s_ is the whole document, i_ the cursor into it, out_ the rebuilt root element, and stack_ the
  // names of the elements still open.
  std::string_view s_;
  size_t i_ = 0;
  std::string out_;
  std::vector<std::string_view> stack_;
};

}  // namespace

// A fresh Reader reads each document from its first byte.
lib::Result<std::string> strict_root(std::string_view doc) { return Reader(doc).root(); }

}  // namespace pkgs::nfo
