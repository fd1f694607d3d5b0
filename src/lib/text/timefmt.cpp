/*
 * Formats time values in the host's local zone through localtime_r, either with strftime patterns
 * or by hand for RFC 3339 with nanoseconds. GoDuration writes nanosecond spans into a fixed buffer
 * from its end toward its start.
 */
#include "lib/text/timefmt.hpp"

#include <cstdio>

namespace lib::text {
namespace {

std::string format(std::time_t t, const char* fmt) {
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[64];
  // strftime returns the length without the terminator, and 0 if the text does not fit.
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

}  // namespace

std::string api_time(std::time_t t) { return format(t, "%Y-%m-%d %H:%M:%S"); }
std::string api_date(std::time_t t) { return format(t, "%Y-%m-%d"); }
std::string log_time(std::time_t t) { return format(t, "%Y/%m/%d %H:%M:%S"); }

std::string rfc3339_nano(const struct timespec& ts) {
  struct tm tm {};
  localtime_r(&ts.tv_sec, &tm);
  char buf[80];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<size_t>(n));
  if (ts.tv_nsec != 0) {
    char frac[16];
    // The nanoseconds are padded to nine digits and trailing zeros are then dropped: 250000000
    // gives ".25". The loop stops because tv_nsec is nonzero, so some digit is not zero.
    std::snprintf(frac, sizeof frac, ".%09ld", ts.tv_nsec);
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  // tm_gmtoff is in seconds east of UTC. -19800 gives -05:30, from 19800 / 3600 = 5 and 19800 / 60
  // % 60 = 30.
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off / 60) % 60);
    out += buf;
  }
  return out;
}

}  // namespace lib::text

namespace lib::text {

std::string GoDuration(int64_t ns) {
  if (ns == 0) return "0s";
  const bool neg = ns < 0;
  // Negated as unsigned, so the most negative value has a magnitude too.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  // Written from the end backwards, as the digits come out of the divisions.
  char buf[32];
  int w = sizeof buf;
  auto fraction = [&](int digits) {
    bool any = false;
    for (int i = 0; i < digits; ++i) {
      const int d = static_cast<int>(u % 10);
      any = any || d != 0;
      if (any) buf[--w] = static_cast<char>('0' + d);
      u /= 10;
    }
    if (any) buf[--w] = '.';
  };
  auto integer = [&](uint64_t v) {
    do {
      buf[--w] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
  };
  buf[--w] = 's';
  // Below one second the unit sets how many fraction digits there are. For 1500: digits = 3, the
  // fraction skips the two zeros and writes ".5", integer(1) adds "1", giving "1.5µs".
  if (u < 1'000'000'000) {
    int digits = 0;
    if (u < 1000) {
      buf[--w] = 'n';
    } else if (u < 1'000'000) {
      digits = 3;
      buf[--w] = '\xB5';  // U+00B5 MICRO SIGN in UTF-8
      buf[--w] = '\xC2';
    } else {
      digits = 6;
      buf[--w] = 'm';
    }
    fraction(digits);
    integer(u);
  } else {
    // From one second up, the nine fraction digits leave whole seconds, which are split into
    // seconds, minutes and hours. 180500000000 gives ".5", then seconds 0, then 3 minutes:
    // "3m0.5s".
    fraction(9);
    integer(u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      integer(u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        integer(u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace lib::text
