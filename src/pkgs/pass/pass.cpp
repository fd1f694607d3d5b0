/*
 * Hashes and checks passwords with bcrypt through libxcrypt's reentrant calls. Encode checks the
 * password, asks crypt_gensalt_rn for a "$2a$" setting at the object's cost and runs crypt_rn on
 * it. Decode first checks the stored text's shape and the password, then rehashes the password
 * with the stored hash as the setting and compares the result with the hash in constant time. Both
 * go through run_crypt, which wipes its heap scratch area when it goes out of scope.
 */
#include "pkgs/pass/pass.hpp"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace pkgs::pass {
namespace {

using lib::fail;

// check_password uses the 72-byte key limit; is_bcrypt_hash uses the 60-character length, which is
// 7 prefix characters ("$2b$10$") plus 53 base64 characters.
constexpr size_t kMaxPassword = 72;
constexpr size_t kHashSize = 60;

lib::Status check_password(std::string_view password) {
  if (password.size() > kMaxPassword) return fail("bcrypt: password length exceeds 72 bytes");
  if (password.find('\0') != std::string_view::npos) return fail("bcrypt: password contains NUL byte");
  return {};
}

bool is_salt_char(char c) {
  return c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// "$2a$", "$2b$" or "$2y$", a two-digit cost, "$", then 53 characters of bcrypt's base64.
bool is_bcrypt_hash(std::string_view h) {
  if (h.size() != kHashSize) return false;
  if (h[0] != '$' || h[1] != '2' || (h[2] != 'a' && h[2] != 'b' && h[2] != 'y') || h[3] != '$') return false;
  if (h[4] < '0' || h[4] > '9' || h[5] < '0' || h[5] > '9' || h[6] != '$') return false;
  // Checks each of the 53 characters after the prefix against bcrypt's alphabet; the two cost
  // digits are only checked to be digits, not range-checked.
  for (char c : h.substr(7))
    if (!is_salt_char(c)) return false;
  return true;
}

// crypt_data is 32 KiB: too big for a stack that may be a small thread's.
struct Scratch {
  std::unique_ptr<crypt_data> data = std::make_unique<crypt_data>();
  ~Scratch() { OPENSSL_cleanse(data.get(), sizeof(crypt_data)); }
};

lib::Result<std::string> run_crypt(const std::string& password, const char* setting) {
  Scratch s;
  // errno is cleared first so that a failure which sets no errno is reported as an invalid setting
  // rather than as a leftover error.
  errno = 0;
  const char* out = ::crypt_rn(password.c_str(), setting, s.data.get(), sizeof(crypt_data));
  // A null result and a result starting with '*' are both treated as failure, so a rejected
  // setting never comes back as a hash.
  if (out == nullptr || out[0] == '*') {
    return fail(std::string("bcrypt: ") + (errno != 0 ? lib::errno_text(errno) : std::string("invalid setting")));
  }
  return std::string(out);
}

}  // namespace

lib::Result<std::string> Bcryot::Encode(std::string_view password) const {
  TRY(check_password(password));
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // No random bytes given: libxcrypt takes them from the kernel.
  if (::crypt_gensalt_rn("$2a$", static_cast<unsigned long>(cost_), nullptr, 0, setting, sizeof setting) == nullptr) {
    return fail("bcrypt: " + lib::errno_text(errno));
  }
  return run_crypt(std::string(password), setting);
}

lib::Status Bcryot::Decode(std::string_view hash, std::string_view password) const {
  if (!is_bcrypt_hash(hash)) return fail("crypto/bcrypt: hashedSecret is not a bcrypt hash");
  TRY(check_password(password));
  std::string h(hash);
  auto got = TRY(run_crypt(std::string(password), h.c_str()));
  // The lengths are compared first because CRYPTO_memcmp compares a fixed count of bytes; its time
  // does not depend on where the bytes differ.
  if (got.size() != h.size() || CRYPTO_memcmp(got.data(), h.data(), h.size()) != 0) {
    return fail("crypto/bcrypt: hashedPassword is not the hash of the given password");
  }
  return {};
}

bool Verify(std::string_view hash, std::string_view password) { return Bcryot().Decode(hash, password).has_value(); }

}  // namespace pkgs::pass
