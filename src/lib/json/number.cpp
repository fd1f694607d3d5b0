#include "lib/json/number.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include "lib/json/json.hpp"

namespace lib::json {

void append_int(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_float(std::string& out, double v) {
  if (std::isnan(v)) throw write_error("json: unsupported value: NaN");
  if (std::isinf(v)) throw write_error(v > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
  if (v == 0) {
    out += std::signbit(v) ? "-0" : "0";
    return;
  }
  // The scientific form of to_chars carries the shortest round-trip digits; only their
  // layout differs from what the API writes, so lay them out here.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  const double a = std::fabs(v);
  if (a < 1e-6 || a >= 1e21) {
    const size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      out.append(s.data(), n - 2);
      out.push_back(s[n - 1]);
    } else {
      out.append(s);
    }
    return;
  }
  size_t i = 0;
  if (s[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  const size_t e = s.find('e');
  char digits[24];
  size_t nd = 0;
  for (size_t k = i; k < e; ++k)
    if (s[k] != '.') digits[nd++] = s[k];
  int exp = 0;
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp);
  const long point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out.append(digits, nd);
  } else if (static_cast<size_t>(point) >= nd) {
    out.append(digits, nd);
    out.append(static_cast<size_t>(point) - nd, '0');
  } else {
    out.append(digits, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits + point, nd - static_cast<size_t>(point));
  }
}

}  // namespace lib::json
