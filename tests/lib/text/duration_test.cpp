// The running time as Go writes a time.Duration.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "lib/text/timefmt.hpp"

namespace {

// The unit follows the size: below 1000 ns in ns, below 1 ms in µs, below 1 s in ms, and above
// that in h, m and s, keeping zero minutes or seconds once a larger unit is shown. Fractions drop
// trailing zeros. 93787250000001 ns is 93787 s plus a fraction, which is 26h3m7.250000001s. The
// minimum row's size is one past the maximum, so its sign has to be handled without negating.
TEST(GoDuration, MatchesGo) {
  constexpr int64_t s = 1'000'000'000;
  struct Row {
    int64_t ns;
    const char* want;
  };
  const Row rows[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1000, "1\xC2\xB5s"},  // U+00B5, not the Greek mu
      {1001, "1.001\xC2\xB5s"},
      {1500, "1.5\xC2\xB5s"},
      {999999, "999.999\xC2\xB5s"},
      {1000000, "1ms"},
      {1000001, "1.000001ms"},
      {1500000, "1.5ms"},
      {10000001, "10.000001ms"},
      {850'000'000, "850ms"},
      {999999999, "999.999999ms"},
      {s, "1s"},
      {s + 1, "1.000000001s"},
      {42'100'000'000, "42.1s"},
      {59'999'999'999, "59.999999999s"},
      {60 * s, "1m0s"},
      {61 * s, "1m1s"},
      {180 * s + s / 2, "3m0.5s"},
      {3600 * s, "1h0m0s"},
      {3601 * s, "1h0m1s"},
      {3660 * s, "1h1m0s"},
      {90 * 60 * s, "1h30m0s"},
      {48 * 3600 * s, "48h0m0s"},
      {100 * 3600 * s, "100h0m0s"},
      {93'787'250'000'001, "26h3m7.250000001s"},
      {-1'500'000'000, "-1.5s"},
      {-1, "-1ns"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& r : rows) EXPECT_EQ(lib::text::GoDuration(r.ns), r.want) << r.ns;
}

}  // namespace
