#include "lib/error/error.hpp"

#include <gtest/gtest.h>

namespace {

using lib::ErrKind;
using lib::Error;

TEST(JoinErrors, TextsOneALineAndAlwaysJoined) {
  struct Case {
    std::vector<Error> members;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{Error("enable is false", ErrKind::Disabled)}, "enable is false"},
      {{Error("a"), Error("b", ErrKind::NotFound), Error("")}, "a\nb\n"},
  };
  for (const auto& c : cases) {
    auto e = lib::join_errors(c.members);
    ASSERT_EQ(e.has_value(), c.text.has_value());
    if (!e) continue;
    EXPECT_EQ(e->msg, *c.text);
    // A lone refusal inside a joined error must not read as the refusal itself.
    EXPECT_TRUE(e->is(ErrKind::Joined));
  }
}

}  // namespace
