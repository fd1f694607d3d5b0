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

// A dropped failure reaches the sink once, with the reason and the error; a success never
// does, and without a sink a failure goes nowhere.
TEST(IgnoreFailure, TellsTheSinkOnlyOfFailures) {
  struct Told {
    std::string why, msg;
    bool operator==(const Told&) const = default;
  };
  std::vector<Told> told;
  const lib::IgnoredSink sink = [&](std::string_view why, const Error& e) { told.push_back({std::string(why), e.msg}); };
  struct Case {
    lib::Status result;
    bool with_sink;
    std::vector<Told> want;
  };
  const Case cases[] = {
      {lib::Status{}, true, {}},
      {lib::Status(lib::fail("bad file descriptor")), true, {{"best effort", "bad file descriptor"}}},
      {lib::Status(lib::fail("")), true, {{"best effort", ""}}},  // an empty text is still an error
      {lib::Status(lib::fail("bad file descriptor")), false, {}},
  };
  for (const auto& c : cases) {
    told.clear();
    lib::ignore_failure(c.result, "best effort", c.with_sink ? sink : nullptr);
    EXPECT_EQ(told, c.want) << (c.result ? "success" : c.result.error().msg);
  }
  told.clear();
  lib::ignore_failure(lib::Result<int>(3), "a count", sink);
  lib::ignore_failure(lib::Result<int>(lib::fail("database is locked", ErrKind::Other)), "a count", sink);
  EXPECT_EQ(told, (std::vector<Told>{{"a count", "database is locked"}}));
}

}  // namespace
