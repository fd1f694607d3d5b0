/*
 * Draws 200 ids and checks each has the 8-4-4-4-12 lowercase hex layout, the version and variant
 * digits, and that no two repeat.
 */
#include "pkgs/id/id.hpp"

#include <gtest/gtest.h>

#include <set>

using pkgs::id::UUID;

TEST(Uuid, VersionFourLayout) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string u = UUID();
    ASSERT_EQ(u.size(), 36u) << u;
    for (size_t k = 0; k < u.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(u[k], '-') << u;
      } else {
        ASSERT_TRUE((u[k] >= '0' && u[k] <= '9') || (u[k] >= 'a' && u[k] <= 'f')) << u;
      }
    }
    EXPECT_EQ(u[14], '4') << u;                                   // version
    // Position 19 carries the variant's high bits, so only 8, 9, a or b fit.
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;  // RFC 4122 variant
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
}
