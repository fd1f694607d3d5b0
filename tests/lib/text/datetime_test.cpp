/*
 * Checks DateTime's zero value, its stored text form, which text layouts the parsers accept, how
 * the year and comparisons treat an offset, and conversion to the local zone. Values are built
 * from wall-clock fields plus an offset in seconds east of UTC, and Stored() is the main way the
 * tests check them. Parse reports failure as an empty optional, while ParseStored falls back to
 * the zero time. The fixture pins TZ for the local-zone test and puts it back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "lib/text/datetime.hpp"

using lib::text::DateTime;

namespace {

// A fixed zone eight hours east of UTC, without relying on installed zone files.
class DateTimeLocal : public ::testing::Test {
 protected:
  // The old TZ is saved before it is overwritten. In a POSIX TZ string the sign is inverted, so
  // "-8" means eight hours east of UTC.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz != nullptr ? tz : "";
    // Kept apart from saved_ so that an unset TZ is unset again, not set to an empty string.
    had_ = tz != nullptr;
    setenv("TZ", "CST-8", 1);
    // tzset makes the C library reread TZ; without it the local conversions could keep using the
    // zone read earlier.
    tzset();
  }
  void TearDown() override {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

// The offset is in seconds east of UTC: 8 * 3600 is printed as +08:00, and -(5 * 3600 + 30 * 60) =
// -19800 as -05:30.
DateTime at(int64_t y, int mo, int d, int h, int mi, int s, int32_t ns, int32_t off) {
  DateTime::Fields f;
  f.year = y;
  f.month = mo;
  f.day = d;
  f.hour = h;
  f.minute = mi;
  f.second = s;
  f.nsec = ns;
  return DateTime::FromFields(f, off);
}

}  // namespace

// The zero value is year 1, January 1, at UTC, not the Unix epoch, so FromUnix(0) is not zero.
TEST(DateTime, ZeroValueIsTheConventionalZeroTime) {
  DateTime z;
  EXPECT_TRUE(z.IsZero());
  EXPECT_EQ(z.Stored(), "0001-01-01 00:00:00+00:00");
  EXPECT_EQ(z.Year(), 1);
  EXPECT_FALSE(DateTime::FromUnix(0).IsZero());
}

// The fraction loses its trailing zeros: 500000000 ns prints as ".5", 120 ns as the nine digits
// 000000120 cut to ".00000012". A zero fraction is left out, and year 0 still gets four digits.
TEST(DateTime, StoredForm) {
  struct Row {
    DateTime t;
    const char* want;
  };
  const Row rows[] = {
      {at(2024, 1, 5, 13, 27, 0, 0, 8 * 3600), "2024-01-05 13:27:00+08:00"},
      {at(2024, 1, 5, 13, 27, 0, 500000000, 8 * 3600), "2024-01-05 13:27:00.5+08:00"},
      {at(2024, 1, 5, 13, 27, 0, 123456789, 0), "2024-01-05 13:27:00.123456789+00:00"},
      {at(2024, 1, 5, 13, 27, 0, 120, 0), "2024-01-05 13:27:00.00000012+00:00"},
      {at(1999, 12, 31, 23, 59, 59, 0, -(5 * 3600 + 30 * 60)), "1999-12-31 23:59:59-05:30"},
      {at(0, 3, 1, 0, 0, 0, 0, 0), "0000-03-01 00:00:00+00:00"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.t.Stored(), r.want);
}

// Rows without an offset, or with Z, come back at +00:00. Fractions past nine digits are cut, not
// rounded. A one-digit hour is read, a one-digit month or day is not. An offset needs seconds
// before it and a colon inside it, and February 29 is valid only in a leap year.
TEST(DateTime, ReadsEveryLayoutAndKeepsTheOffset) {
  struct Row {
    const char* text;
    const char* stored;  // re-formatted; nullptr: fits no layout (zero time)
  };
  const Row rows[] = {
      {"2024-01-05 13:27:00+08:00", "2024-01-05 13:27:00+08:00"},
      {"2024-01-05T13:27:00.25-03:00", "2024-01-05 13:27:00.25-03:00"},
      {"2024-01-05 13:27:00.123456789", "2024-01-05 13:27:00.123456789+00:00"},
      {"2024-01-05T13:27:00", "2024-01-05 13:27:00+00:00"},
      {"2024-01-05 13:27:00", "2024-01-05 13:27:00+00:00"},
      {"2024-01-05 13:27", "2024-01-05 13:27:00+00:00"},
      {"2024-01-05T13:27", "2024-01-05 13:27:00+00:00"},
      {"2024-01-05", "2024-01-05 00:00:00+00:00"},
      {"2024-01-05 13:27:00Z", "2024-01-05 13:27:00+00:00"},
      {"2024-01-05T13:27:00.5Z", "2024-01-05 13:27:00.5+00:00"},
      {"2024-01-05 13:27:00.1234567891234", "2024-01-05 13:27:00.123456789+00:00"},
      {"2024-01-05 9:27:00", "2024-01-05 09:27:00+00:00"},
      {"0000-01-01", "0000-01-01 00:00:00+00:00"},
      {"2024-02-29", "2024-02-29 00:00:00+00:00"},
      {"2023-02-29", nullptr},
      {"2024-13-01", nullptr},
      {"2024-01-05 24:00:00", nullptr},
      {"2024-01-05 13:27:00 extra", nullptr},
      {"2024-01-05 13:27+08:00", nullptr},
      {"2024-01-05 13:27:00+0800", nullptr},
      {"2024-1-5", nullptr},
      {"", nullptr},
      {"yesterday", nullptr},
  };
  for (const auto& r : rows) {
    auto t = DateTime::Parse(r.text);
    if (r.stored == nullptr) {
      EXPECT_FALSE(t.has_value()) << r.text;
      // Each rejected text must also make ParseStored return the zero time instead of failing.
      EXPECT_TRUE(DateTime::ParseStored(r.text).IsZero()) << r.text;
    } else {
      ASSERT_TRUE(t.has_value()) << r.text;
      EXPECT_EQ(t->Stored(), r.stored) << r.text;
    }
  }
}

// ParseDate takes exactly YYYY-MM-DD. Surrounding space, a sign, a time, Z, or a missing dash all
// fail, and the day is checked against its month, so April 31 is rejected.
TEST(DateTime, ParseDateTakesTheBareDateLayoutOnly) {
  for (const char* ok : {"2019-05-01", "2020-02-29", "0000-01-01", "9999-12-31"}) {
    auto d = DateTime::ParseDate(ok);
    ASSERT_TRUE(d) << ok;
    EXPECT_EQ(d->Stored(), std::string(ok) + " 00:00:00+00:00");
  }
  for (const char* bad : {"2019-02-29", "2019-13-01", "2019-00-10", "2019-04-31", "2019-5-1", "2019-05-01T00:00:00",
                          "2019-05-01 ", " 2019-05-01", "+2019-05-01", "-019-05-01", "2019-05-01 20:15:00",
                          "2019-05-01Z", "20190501", ""})
    EXPECT_FALSE(DateTime::ParseDate(bad)) << bad;
}

// 07:00 at +08:00 is 23:00 UTC on the day before, so Year() and UTC().Year() differ. An unreadable
// text gives the zero time, whose year is 1.
TEST(DateTime, YearIsTheWallClockYearOfItsOwnOffset) {
  // Seven in the morning of New Year's day at +08:00 is still the old year in UTC.
  auto t = DateTime::ParseStored("2021-01-01 07:00:00+08:00");
  EXPECT_EQ(t.Year(), 2021);
  EXPECT_EQ(t.UTC().Year(), 2020);
  EXPECT_EQ(DateTime::ParseStored("0000-01-01").Year(), 0);
  EXPECT_EQ(DateTime::ParseStored("garbage").Year(), 1);
}

// Equal and < compare instants, while == also compares the offset. 13:27 at +08:00 is 05:27 UTC,
// one nanosecond before the right side of <. 2024-01-01 UTC is 1704067200, plus 4 days and 5h27m
// gives 1704432420.
TEST(DateTime, InstantsCompareAcrossOffsets) {
  auto a = DateTime::ParseStored("2024-01-05 13:27:00+08:00");
  auto b = DateTime::ParseStored("2024-01-05 05:27:00+00:00");
  EXPECT_TRUE(a.Equal(b));
  EXPECT_FALSE(a == b);  // same instant, other offset
  EXPECT_TRUE(a < DateTime::ParseStored("2024-01-05 05:27:00.000000001"));
  EXPECT_EQ(a.Unix(), 1704432420);
}

// With TZ pinned to +08:00, ApiTime shifts 05:27:09 UTC to 13:27:09 and drops the offset. ApiDate
// turns 20:00 UTC on December 31 into January 1. The "-00:00" form is also read.
TEST_F(DateTimeLocal, NowAndApiFormsUseTheLocalZone) {
  auto now = DateTime::Now();
  EXPECT_EQ(now.Offset(), 8 * 3600);
  // The last six characters of the stored form are the offset.
  EXPECT_EQ(now.Stored().substr(now.Stored().size() - 6), "+08:00");

  auto t = DateTime::ParseStored("2024-01-05 05:27:09+00:00");
  EXPECT_EQ(t.ApiTime(), "2024-01-05 13:27:09");
  EXPECT_EQ(DateTime::ParseStored("2023-12-31 20:00:00-00:00").ApiDate(), "2024-01-01");
  EXPECT_EQ(t.Local().Stored(), "2024-01-05 13:27:09+08:00");
}
