/*
 * Converts between instants held as Unix seconds plus nanoseconds with a zone offset and their
 * civil, stored and API texts. Civil dates map to day counts and back through days_from_civil and
 * civil_from_days, with floor_div keeping times before 1970 on the right day. FromFields and
 * fields() use these to go between wall-clock fields and the stored instant. Parse and ParseDate
 * walk the text with a Reader cursor and range-check month and day before building fields for
 * FromFields. Stored and the API forms format fields through wall_text, the API forms after moving
 * the value to the host's local offset.
 */
#include "lib/text/datetime.hpp"

#include <time.h>

#include <cstdio>

namespace lib::text {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t days_from_civil(int64_t y, int m, int d) {
  // Counting years from March puts the leap day last. Worked: 1970-01-01 gives y=1969, era=4,
  // yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// This inverts days_from_civil, so z=0 comes back as 1970-01-01. mp counts months from March, so
// mp 10 and 11 become January and February of the following year.
void civil_from_days(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

// Rounds toward negative infinity where / truncates: floor_div(-1, 1000000000) is 0 - 1 = -1, not
// 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool is_leap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// m must be 1..12 or kDays is read out of range; both parsers check the month before calling this.
int days_in(int m, int64_t y) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Seconds east of UTC in force at that instant, so daylight-saving changes are followed; 0 when
// localtime_r fails.
int32_t local_offset(int64_t unix_sec) {
  time_t t = static_cast<time_t>(unix_sec);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// A cursor over the text being parsed.
struct Reader {
  std::string_view s;
  size_t i = 0;
  bool done() const { return i == s.size(); }
  bool peek(char c) const { return i < s.size() && s[i] == c; }
  bool eat(char c) {
    if (!peek(c)) return false;
    ++i;
    return true;
  }
  // Exactly n digits.
  bool fixed(int n, int64_t& v) {
    // On failure neither i nor v changes, because a non-digit returns before i moves.
    if (i + static_cast<size_t>(n) > s.size()) return false;
    int64_t r = 0;
    for (int k = 0; k < n; ++k) {
      char c = s[i + static_cast<size_t>(k)];
      if (!digit(c)) return false;
      r = r * 10 + (c - '0');
    }
    i += static_cast<size_t>(n);
    v = r;
    return true;
  }
  // One or two digits (an hour field).
  bool one_or_two(int64_t& v) {
    // Greedy: it takes a second digit when one follows, so "9:30" and "09:30" both give hour 9.
    if (i >= s.size() || !digit(s[i])) return false;
    v = s[i++] - '0';
    if (i < s.size() && digit(s[i])) v = v * 10 + (s[i++] - '0');
    return true;
  }
};

void append_2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

void put_digits(char* at, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

std::string wall_text(const DateTime::Fields& f, bool with_time) {
  if (f.year >= 0 && f.year <= 9999) {
    // "2006-01-02 15:04:05" digit by digit: answers carry many of these.
    char buf[19] = {'0', '0', '0', '0', '-', '0', '0', '-', '0', '0', ' ', '0', '0', ':', '0', '0', ':', '0', '0'};
    put_digits(buf, static_cast<int>(f.year), 4);
    put_digits(buf + 5, f.month, 2);
    put_digits(buf + 8, f.day, 2);
    if (!with_time) return std::string(buf, 10);
    put_digits(buf + 11, f.hour, 2);
    put_digits(buf + 14, f.minute, 2);
    put_digits(buf + 17, f.second, 2);
    return std::string(buf, sizeof buf);
  }
  // Years outside 0000..9999 (negative or five digits) go through snprintf, whose %04lld keeps the
  // sign and any extra digits.
  char buf[64];
  int n;
  if (with_time) {
    n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(f.year), f.month,
                      f.day, f.hour, f.minute, f.second);
  } else {
    n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(f.year), f.month, f.day);
  }
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

DateTime DateTime::Now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The offset is taken at the same second as the reading, so Now carries the local offset in
  // force at that moment.
  return FromUnix(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec), local_offset(ts.tv_sec));
}

DateTime DateTime::FromUnix(int64_t sec, int32_t nsec, int32_t offset_seconds) {
  DateTime t;
  // Normalizes nsec into 0..999999999 by moving whole seconds into sec: sec 0 with nsec -1 becomes
  // sec -1 with nsec 999999999.
  sec += floor_div(nsec, 1000000000);
  nsec = static_cast<int32_t>(nsec - floor_div(nsec, 1000000000) * 1000000000);
  t.sec_ = sec;
  t.nsec_ = nsec;
  t.off_ = offset_seconds;
  return t;
}

DateTime DateTime::FromFields(const Fields& f, int32_t offset_seconds) {
  int64_t days = days_from_civil(f.year, f.month, f.day);
  int64_t wall = days * kSecondsPerDay + f.hour * 3600 + f.minute * 60 + f.second;
  return FromUnix(wall - offset_seconds, f.nsec, offset_seconds);
}

bool DateTime::IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }

DateTime::Fields DateTime::fields() const {
  Fields f;
  // floor_div keeps rem in 0..86399 for times before 1970: wall -1 gives day -1 and rem 86399,
  // which is 1969-12-31 23:59:59.
  int64_t wall = sec_ + off_;
  int64_t days = floor_div(wall, kSecondsPerDay);
  int64_t rem = wall - days * kSecondsPerDay;
  civil_from_days(days, f.year, f.month, f.day);
  f.hour = static_cast<int>(rem / 3600);
  f.minute = static_cast<int>(rem / 60 % 60);
  f.second = static_cast<int>(rem % 60);
  f.nsec = nsec_;
  return f;
}

DateTime DateTime::Local() const { return In(local_offset(sec_)); }

std::string DateTime::Stored() const {
  std::string out = wall_text(fields(), true);
  // The fraction loses its trailing zeros: nsec 500000000 prints ".500000000" and ends as ".5".
  if (nsec_ != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09d", nsec_);
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  // Minutes east of UTC, as the stored layout has no place for seconds.
  int32_t minutes = off_ / 60;
  // Division truncates toward zero, so an offset of -5400 seconds gives -90 minutes and "-01:30";
  // any leftover seconds of the offset are dropped.
  out.push_back(minutes < 0 ? '-' : '+');
  if (minutes < 0) minutes = -minutes;
  append_2(out, minutes / 60 % 100);
  out.push_back(':');
  append_2(out, minutes % 60);
  return out;
}

std::optional<DateTime> DateTime::ParseDate(std::string_view text) {
  Reader r{text};
  int64_t year, month, day;
  if (!r.fixed(4, year) || !r.eat('-') || !r.fixed(2, month) || !r.eat('-') || !r.fixed(2, day) || !r.done())
    return std::nullopt;
  if (month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > days_in(static_cast<int>(month), year)) return std::nullopt;
  Fields f;
  f.year = year;
  f.month = static_cast<int>(month);
  f.day = static_cast<int>(day);
  return FromFields(f, 0);
}

std::optional<DateTime> DateTime::Parse(std::string_view text) {
  // Trimming the Z first lets "...Z" read as text with no offset, which defaults to UTC.
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  Reader r{text};
  int64_t year, month, day, hour = 0, minute = 0, second = 0;
  int64_t nsec = 0;
  int32_t offset = 0;
  if (!r.fixed(4, year) || !r.eat('-') || !r.fixed(2, month) || !r.eat('-') || !r.fixed(2, day)) return std::nullopt;
  // The month check must come before days_in, which indexes a twelve-entry table.
  if (month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > days_in(static_cast<int>(month), year)) return std::nullopt;
  if (!r.done()) {
    if (!r.eat(' ') && !r.eat('T')) return std::nullopt;
    if (!r.one_or_two(hour) || !r.eat(':') || !r.fixed(2, minute)) return std::nullopt;
    if (hour > 23 || minute > 59) return std::nullopt;
    if (!r.done()) {
      // Only the layouts with seconds go on; the minute layouts end here.
      if (!r.eat(':') || !r.fixed(2, second) || second > 59) return std::nullopt;
      // A fraction of any length; digits beyond the ninth are ignored.
      if (r.i + 1 < text.size() && (text[r.i] == '.' || text[r.i] == ',') && digit(text[r.i + 1])) {
        // A fraction is read only when a digit follows '.' or ','. Otherwise the separator stays
        // unread and the offset check rejects it.
        ++r.i;
        int digits = 0;
        while (r.i < text.size() && digit(text[r.i])) {
          if (digits < 9) {
            nsec = nsec * 10 + (text[r.i] - '0');
            ++digits;
          }
          ++r.i;
        }
        // Scales the digits to nanoseconds: ".5" gives nsec 5, then eight multiplications by ten
        // make 500000000.
        for (; digits < 9; ++digits) nsec *= 10;
      }
      if (!r.done()) {
        // The sign is read with peek before eat consumes it.
        bool neg = r.peek('-');
        if (!r.eat('+') && !r.eat('-')) return std::nullopt;
        int64_t oh, om;
        if (!r.fixed(2, oh) || !r.eat(':') || !r.fixed(2, om) || !r.done()) return std::nullopt;
        // Both bounds are inclusive, so 24 hours and 60 minutes pass, beyond any clock reading.
        if (oh > 24 || om > 60) return std::nullopt;
        offset = static_cast<int32_t>((oh * 3600 + om * 60) * (neg ? -1 : 1));
      }
    }
  }
  Fields f;
  f.year = year;
  f.month = static_cast<int>(month);
  f.day = static_cast<int>(day);
  f.hour = static_cast<int>(hour);
  f.minute = static_cast<int>(minute);
  f.second = static_cast<int>(second);
  f.nsec = static_cast<int32_t>(nsec);
  return FromFields(f, offset);
}

// Formats the host-local wall clock without an offset, so one instant yields the same text
// whatever offset it was stored with.
std::string DateTime::ApiTime() const { return wall_text(Local().fields(), true); }
std::string DateTime::ApiDate() const { return wall_text(Local().fields(), false); }

}  // namespace lib::text
