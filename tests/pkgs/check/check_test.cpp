/*
 * Table tests for the password and user-name rules in pkgs::check. Each rule returns an optional
 * error whose message is compared with fixed texts, and an empty text means the input passes.
 * Passwords are measured in bytes before their characters are checked. Sign-in names and display
 * names share their length, character and leading-symbol rules, and only sign-in names refuse the
 * reserved words.
 */
#include "pkgs/check/check.hpp"

#include <gtest/gtest.h>

using namespace pkgs::check;

namespace {

// Turns "no error" into an empty string, so a passing row expects "".
std::string text(const std::optional<lib::Error>& e) { return e ? e->msg : ""; }

const std::string kLength = "请输入 6 - 42 位的密码";
const std::string kPasswordChars = "密码不能存在 . _ ! # - 以外的符号";
const std::string kShort = "用户名至少3位";
const std::string kLong = "用户名超出长度";
const std::string kReserved = "不能使用该名称";
const std::string kNameChars = "用户名不能存在-_以外的符号";
const std::string kLeading = "用户名请不要以符号开头";

}  // namespace

// Length is counted in bytes and checked first, so "中文中文" at 12 bytes clears 6–42 and then fails
// on its characters. Only ASCII letters, digits and . _ ! # - pass, so a space, a newline, a stray
// byte 0xff or any multibyte letter is refused.
TEST(Rules, Passwords) {
  const std::pair<std::string, std::string> rows[] = {
      {"", kLength},
      {"abc12", kLength},
      {std::string(43, 'a'), kLength},
      {"abc123", ""},
      {std::string(42, 'a'), ""},
      {"a.b_c!#-", ""},
      {"ABCxyz789", ""},
      {"abc 123", kPasswordChars},
      {"p\xc3\xa4sswd", kPasswordChars},
      {"\xff" "23456", kPasswordChars},
      {"abc123\n", kPasswordChars},
      {"abc$123", kPasswordChars},
      {"中文中文", kPasswordChars},  // 12 bytes: long enough, wrong characters
  };
  for (const auto& [pw, want] : rows) EXPECT_EQ(text(IsPasswordError(pw)), want) << pw;
}

// Names must be 3–20 bytes, so "中" at 3 bytes passes and seven ideographs at 21 bytes are too
// long. Allowed characters are ASCII letters, digits, _ and -, plus ideographs up to U+9FA5. The
// reserved words match NULL in any case and 管理员. A leading _ or - is reported only after the
// character test passes, so "_a.b" gets the character message.
TEST(Rules, SignInAndDisplayNames) {
  struct Row {
    std::string name;
    std::string sign_in;
    std::string display;
  };
  const Row rows[] = {
      {"", kShort, kShort},
      {"ab", kShort, kShort},
      {"abc", "", ""},
      {std::string(20, 'a'), "", ""},
      {"中", "", ""},
      {"\xe9\xbe\xa5" "ab", "", ""},  // U+9FA5, the last ideograph allowed
      {"ab_-", "", ""},
      {"user01", "", ""},
      {std::string(21, 'a'), kLong, kLong},
      {"中文名字七个字", kLong, kLong},  // 21 bytes
      {"NULL", kReserved, ""},
      {"Null", kReserved, ""},
      {"null", kReserved, ""},
      {"管理员", kReserved, ""},
      {"_abc", kLeading, kLeading},
      {"-ab", kLeading, kLeading},
      {"a.bc", kNameChars, kNameChars},
      {"_a.b", kNameChars, kNameChars},  // the character test comes first
      {"\xf0\xa0\x80\x80" "ab", kNameChars, kNameChars},  // U+20000, an extension block
      {"\xe9\xbe\xa6" "ab", kNameChars, kNameChars},      // U+9FA6
      {"a b", kNameChars, kNameChars},
      {"ab\xff", kNameChars, kNameChars},
      {"\xe3\x80\x80" "ab", kNameChars, kNameChars},  // U+3000
      {"\xef\xbf\xbd" "ab", kNameChars, kNameChars},  // a literal U+FFFD
  };
  for (const auto& r : rows) {
    EXPECT_EQ(text(IsNameError(r.name)), r.sign_in) << r.name;
    EXPECT_EQ(text(IsDisplayNameError(r.name)), r.display) << r.name;
  }
}
