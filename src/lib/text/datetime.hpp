// A point in time with the zone offset it was written in: the time value of table records and
// of the API. Seconds since 1970 in 64 bits plus nanoseconds cover every year from 0000 on, so
// the default value can be the conventional zero time, 0001-01-01 00:00:00 UTC.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lib::text {

class DateTime {
 public:
  // Wall-clock fields in the value's own offset.
  struct Fields {
    int64_t year = 1;
    int month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int32_t nsec = 0;
  };

  // The zero time: 0001-01-01 00:00:00 UTC.
  DateTime() = default;

  // The current time in the host's local zone.
  static DateTime Now();
  static DateTime FromUnix(int64_t sec, int32_t nsec = 0, int32_t offset_seconds = 0);
  // A wall-clock reading at a given offset (seconds east of UTC); fields are not range-checked.
  static DateTime FromFields(const Fields& f, int32_t offset_seconds);

  int64_t Unix() const { return sec_; }
  int32_t Nanosecond() const { return nsec_; }
  int32_t Offset() const { return off_; }
  bool IsZero() const;

  Fields fields() const;
  int64_t Year() const { return fields().year; }

  // The same instant seen at another offset, in UTC, or in the host's local zone.
  DateTime In(int32_t offset_seconds) const { return FromUnix(sec_, nsec_, offset_seconds); }
  DateTime UTC() const { return In(0); }
  DateTime Local() const;

  // The stored form: "YYYY-MM-DD HH:MM:SS[.fraction]+HH:MM" in the value's own offset; the
  // fraction only when not zero, without trailing zeros; UTC is written "+00:00".
  std::string Stored() const;

  // Reads a stored time with the first layout that fits: date and time to the second
  // (blank or "T" between), with or without an offset, a fraction of any length allowed after
  // the seconds; date and time to the minute; the date alone. One trailing "Z" is dropped
  // first. Text without an offset is UTC. Nothing when no layout fits.
  static std::optional<DateTime> Parse(std::string_view text);
  // Exactly "YYYY-MM-DD", digits only, a day that exists (year 0000 on), as that day at
  // 00:00 UTC; nothing for any other text, a blank or a time after it included.
  static std::optional<DateTime> ParseDate(std::string_view text);
  // Parse, with the zero time for text that fits no layout.
  static DateTime ParseStored(std::string_view text) { return Parse(text).value_or(DateTime()); }

  // The API forms in the host's local zone: "YYYY-MM-DD HH:MM:SS" and "YYYY-MM-DD".
  std::string ApiTime() const;
  std::string ApiDate() const;

  // Instants compare by time only; == also compares the offset.
  bool operator==(const DateTime&) const = default;
  bool Equal(const DateTime& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  std::strong_ordering operator<=>(const DateTime& o) const {
    if (auto c = sec_ <=> o.sec_; c != 0) return c;
    return nsec_ <=> o.nsec_;
  }

 private:
  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01 00:00:00 UTC
  int64_t sec_ = kZeroUnix;
  int32_t nsec_ = 0;
  int32_t off_ = 0;
};

}  // namespace lib::text
