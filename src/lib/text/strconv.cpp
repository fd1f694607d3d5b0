/*
 * Parsers for integers, floats and booleans whose errors read "strconv.<Fn>: parsing <quoted
 * input>: <reason>", plus Quote, which writes any byte string as a double-quoted literal. Integers
 * are read by hand into an unsigned magnitude with overflow checks. Floats are checked by
 * float_syntax and underscores_ok, stripped of underscores, and read by strtod_l or strtof_l under
 * the "C" locale; the end pointer must reach the end of the text. Quote and every error text go
 * through append_quoted_body, which walks the input one UTF-8 character at a time with
 * decode_rune.
 */
#include "lib/text/strconv.hpp"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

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
  // cutoff is max/10 + 1 = 1844674407370955162. Any n at or above it would overflow on the
  // multiplication by 10.
  constexpr uint64_t cutoff = std::numeric_limits<uint64_t>::max() / 10 + 1;
  for (char c : digits) {
    if (c < '0' || c > '9') return err("invalid syntax");
    if (n >= cutoff) return err("value out of range");
    n *= 10;
    uint64_t n1 = n + static_cast<uint64_t>(c - '0');
    // The addition can still wrap: 1844674407370955161 * 10 + 9 exceeds 2^64 - 1 and comes out
    // smaller than n.
    if (n1 < n) return err("value out of range");
    n = n1;
  }
  // A positive value may reach 2^63 - 1 and a negative one 2^63. That last case maps straight to
  // the int64 minimum, because negating 2^63 as an int64 would overflow.
  constexpr uint64_t limit = uint64_t{1} << 63;
  if (!neg && n >= limit) return err("value out of range");
  if (neg && n > limit) return err("value out of range");
  if (neg) return n == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

constexpr char kHex[] = "0123456789abcdef";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// "_" stands only between digits, or between a base prefix and a digit.
bool underscores_ok(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  // saw is the class of the previous character. "1__0" fails at the second "_", "1_" fails at the
  // end, "1_.5" fails at the ".", and "0x_1" passes because the prefix counts as a digit.
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  bool hex = false;
  // The base prefix is taken only right after the optional sign.
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (is_digit(s[i]) || (hex && is_hex_digit(s[i]))) {
      saw = '0';
    } else if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// Whether s is a number as ParseFloat reads it (the special words aside), and whether it
// holds underscores.
bool float_syntax(std::string_view s, bool& underscores) {
  size_t i = 0;
  underscores = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  // Requiring a character after "0x" makes a bare "0x" read as decimal, where the "x" ends the
  // mantissa and the final check fails.
  if (i + 2 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool digits = false, dot = false;
  // Digits, underscores and at most one dot are taken in any order here. Where the underscores sit
  // is left to underscores_ok.
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (dot) return false;
      dot = true;
    } else if (hex ? is_hex_digit(c) : is_digit(c)) {
      digits = true;
    } else {
      break;
    }
  }
  // At least one mantissa digit is needed, so "." and "e5" fail.
  if (!digits) return false;
  const char exp_char = hex ? 'p' : 'e';
  if (i < s.size() && lower(s[i]) == exp_char) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool exp_digits = false;
    // Exponent digits are decimal even after a hexadecimal mantissa.
    for (; i < s.size() && (is_digit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_')
        underscores = true;
      else
        exp_digits = true;
    }
    if (!exp_digits) return false;
  } else if (hex) {
    return false;  // a hexadecimal mantissa needs its exponent
  }
  return i == s.size();
}

// The "C" locale, so that a decimal point is always '.'.
locale_t c_locale() {
  // This is created once, on first use, and kept for the life of the process. Reading under it
  // ignores a process locale whose decimal point is a comma.
  static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

Result<int64_t> Atoi(std::string_view s) { return parse_int(s, "Atoi"); }
Result<int64_t> ParseInt(std::string_view s) { return parse_int(s, "ParseInt"); }

namespace {

// ParseFloat for a double or a float: the syntax checks, then glibc's correctly rounding
// reader of that width (so a 32-bit value is rounded once, from the text).
template <class F>
Result<F> parse_float(std::string_view s) {
  auto err = [&](const char* what) {
    return fail("strconv.ParseFloat: parsing " + Quote(s) + ": " + what);
  };
  {
    std::string_view word = s;
    const bool sign = !word.empty() && (word[0] == '+' || word[0] == '-');
    if (sign) word.remove_prefix(1);
    // The special words are tested before the syntax check. "-Inf" gives negative infinity, while
    // "+nan" reaches float_syntax and fails.
    if (iequal(word, "inf") || iequal(word, "infinity"))
      return s[0] == '-' ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
    if (!sign && iequal(word, "nan")) return std::numeric_limits<F>::quiet_NaN();
  }
  bool underscores = false;
  if (!float_syntax(s, underscores)) return err("invalid syntax");
  if (underscores && !underscores_ok(s)) return err("invalid syntax");
  std::string text;
  text.reserve(s.size());
  // strtod does not accept underscores, so "1_0" is passed on as "10".
  for (char c : s)
    if (c != '_') text.push_back(c);
  // glibc's readers round correctly and read the hexadecimal form too.
  errno = 0;
  char* end = nullptr;
  F v;
  if constexpr (std::is_same_v<F, float>)
    v = ::strtof_l(text.c_str(), &end, c_locale());
  else
    v = ::strtod_l(text.c_str(), &end, c_locale());
  // The reader must consume the whole text, or the input counts as invalid syntax.
  if (end != text.c_str() + text.size()) return err("invalid syntax");
  // ERANGE with a finite result is an underflow (zero or a subnormal) and is accepted. Only an
  // infinite result is out of range.
  if (errno == ERANGE && std::isinf(v)) return err("value out of range");
  return v;
}

}  // namespace

Result<double> ParseFloat(std::string_view s) { return parse_float<double>(s); }
Result<float> ParseFloat32(std::string_view s) { return parse_float<float>(s); }

Result<bool> ParseBool(std::string_view s) {
  // Case is matched exactly, so "tRuE" fails.
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return fail("strconv.ParseBool: parsing " + Quote(s) + ": invalid syntax");
}

void append_quoted_body(std::string& out, std::string_view s, bool escape_quotes) {
  while (!s.empty()) {
    Rune r = decode_rune(s);
    // Width 1 together with U+FFFD marks an invalid byte, for example 0xFF written as \xff. A real
    // U+FFFD in the input decodes with width 3 and is treated as a character.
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
  // 24 bytes hold the 20 characters of the int64 minimum with its sign, so to_chars cannot run out
  // of room.
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  return std::string(buf, p);
}

}  // namespace lib::text
