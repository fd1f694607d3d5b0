/*
 * Writes integers and doubles as JSON number text into a Sink, with std::string overloads that
 * wrap a temporary Sink. append_float takes the shortest round-trip digits from to_chars in
 * scientific form and lays them out again as plain decimal or exponent text; NaN and the
 * infinities throw write_error.
 */
#include "lib/json/number.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "lib/json/json.hpp"

namespace lib::json {

void append_int(Sink& out, int64_t v) {
  // An int64 needs at most 20 characters, so 24 bytes always suffice.
  char* p = out.need(24);
  out.commit(std::to_chars(p, p + 24, v).ptr);
}

void append_int(std::string& out, int64_t v) {
  Sink sink(out);
  append_int(sink, v);
}

void append_float(std::string& out, double v) {
  Sink sink(out);
  append_float(sink, v);
}

void append_float(Sink& sink, double v) {
  if (std::isnan(v)) throw write_error("json: unsupported value: NaN");
  if (std::isinf(v)) throw write_error(v > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
  // Zero is handled apart so that negative zero keeps its sign.
  if (v == 0) {
    if (std::signbit(v))
      sink.put("-0");
    else
      sink.put('0');
    return;
  }
  // No form is longer than 25 characters (a sign, "0.00000" and 17 digits).
  char* o = sink.need(40);
  // The scientific form of to_chars carries the shortest round-trip digits; only their
  // layout differs from what the API writes, so lay them out here.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  const double a = std::fabs(v);
  if (a < 1e-6 || a >= 1e21) {
    const size_t n = s.size();
    // Drops the leading zero of a two-digit negative exponent, so 1e-07 becomes 1e-7; positive
    // exponents such as 1e+21 stay as they are.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      std::memcpy(o, s.data(), n - 2);
      o += n - 2;
      *o++ = s[n - 1];
    } else {
      std::memcpy(o, s.data(), n);
      o += n;
    }
    sink.commit(o);
    return;
  }
  size_t i = 0;
  if (s[0] == '-') {
    *o++ = '-';
    i = 1;
  }
  const size_t e = s.find('e');
  char digits[24];
  size_t nd = 0;
  for (size_t k = i; k < e; ++k)
    if (s[k] != '.') digits[nd++] = s[k];
  int exp = 0;
  // from_chars does not accept a leading '+', so it is skipped.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp);
  const long point = exp + 1;  // digits before the decimal point
  auto copy = [&](const char* d, size_t k) {
    std::memcpy(o, d, k);
    o += k;
  };
  // Example 0.00123: digits 123, exponent -3, point -2, giving "0." then two zeros then 123.
  if (point <= 0) {
    copy("0.", 2);
    std::memset(o, '0', static_cast<size_t>(-point));
    o += -point;
    copy(digits, nd);
  } else if (static_cast<size_t>(point) >= nd) {
    copy(digits, nd);
    std::memset(o, '0', static_cast<size_t>(point) - nd);
    o += static_cast<size_t>(point) - nd;
  } else {
    copy(digits, static_cast<size_t>(point));
    *o++ = '.';
    copy(digits + point, nd - static_cast<size_t>(point));
  }
  sink.commit(o);
}

}  // namespace lib::json
