/*
 * Checks user names and passwords rune by rune after UTF-8 decoding. IsNameError and
 * IsDisplayNameError share name_rules; only the first also refuses reserved names. Each returns
 * the first failing rule's message, or nullopt when every rule passes.
 */
#include "pkgs/check/check.hpp"

#include "lib/text/utf8.hpp"

namespace pkgs::check {
namespace {

bool is_alnum(char32_t r) { return (r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z'); }

bool password_char(char32_t r) { return is_alnum(r) || r == '.' || r == '_' || r == '!' || r == '#' || r == '-'; }

// Besides ASCII letters and digits, the CJK code points U+4E00 to U+9FA5 are accepted.
bool name_char(char32_t r) { return is_alnum(r) || (r >= 0x4E00 && r <= 0x9FA5) || r == '-' || r == '_'; }

// Every character passes `ok`; an invalid byte decodes to U+FFFD, which never does.
template <class Pred>
bool all_chars(std::string_view s, Pred ok) {
  while (!s.empty()) {
    lib::text::Rune r = lib::text::decode_rune(s);
    if (!ok(r.r)) return false;
    s.remove_prefix(r.width);
  }
  return true;
}

std::optional<lib::Error> name_rules(std::string_view name, bool sign_in) {
  // Lengths count bytes, not characters: a CJK character takes 3 bytes, so six fit in 20 (18
  // bytes) but seven (21) do not.
  if (name.size() < 3) return lib::Error("用户名至少3位");
  if (name.size() > 20) return lib::Error("用户名超出长度");
  if (sign_in) {
    // Only ASCII letters can lower-case into "null"; "管理员" has no case.
    std::string lower = lib::text::to_lower_ascii(name);
    if (lower == "null" || lower == "管理员") return lib::Error("不能使用该名称");
  }
  if (!all_chars(name, name_char)) return lib::Error("用户名不能存在-_以外的符号");
  if (name[0] == '-' || name[0] == '_') return lib::Error("用户名请不要以符号开头");
  return std::nullopt;
}

}  // namespace

std::optional<lib::Error> IsPasswordError(std::string_view password) {
  // Only ASCII passes the character rule here, so for a password that passes, bytes equal
  // characters.
  if (password.size() < 6 || password.size() > 42) return lib::Error("请输入 6 - 42 位的密码");
  if (!all_chars(password, password_char)) return lib::Error("密码不能存在 . _ ! # - 以外的符号");
  return std::nullopt;
}

std::optional<lib::Error> IsNameError(std::string_view name) { return name_rules(name, true); }

std::optional<lib::Error> IsDisplayNameError(std::string_view name) { return name_rules(name, false); }

}  // namespace pkgs::check
