#include "lib/text/timefmt.hpp"

#include <cstdio>

namespace lib::text {
namespace {

std::string format(std::time_t t, const char* fmt) {
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[64];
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
    std::snprintf(frac, sizeof frac, ".%09ld", ts.tv_nsec);
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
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
