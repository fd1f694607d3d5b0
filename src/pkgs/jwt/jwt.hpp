// Session tokens: JSON Web Tokens signed with HMAC, carrying the user id ("sub") and the
// user's current token ("jti"). Only the HMAC family is accepted when reading.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "lib/error/error.hpp"

namespace pkgs::jwt {

struct Decoded {
  int64_t id = 0;
  std::string jti;
  bool valid = false;
  // The seconds in which a valid token stays valid: the latest of "iat" and "nbf", and "exp"
  // (unbounded where the claim is absent). A token valid once is valid at every other second
  // of this window, so its reader may remember it.
  double not_before = -std::numeric_limits<double>::infinity();
  double expires = std::numeric_limits<double>::infinity();
  bool valid_at(int64_t now) const {
    const auto t = static_cast<double>(now);
    return valid && t >= not_before && t <= expires;
  }
};

// The token codec; read-only once built, so any number of threads may share it.
class JWT {
 public:
  JWT(std::string key, int64_t exp);

  // An HS256 token issued now (whole seconds), valid for the lifetime given at construction.
  lib::Result<std::string> Encode(int64_t id, std::string_view jti) const;
  lib::Result<std::string> Encode(int64_t id, std::string_view jti, int64_t now) const;

  // The id and token id of a valid token; {0, "", false} for any failure, whatever it was.
  Decoded Decode(std::string_view token) const;
  Decoded Decode(std::string_view token, int64_t now) const;

  // Decode with the reason of a refusal, for the codec's own tests.
  lib::Result<Decoded> check(std::string_view token, int64_t now) const;

 private:
  // Const, so that a moved-from codec still holds the key its id names.
  const std::string key_;
  int64_t exp_;
  const uint64_t key_id_;  // names key_ in the per-thread signing state; copies share both
};

JWT NewJWT(std::string key, int64_t exp);

// Unpadded base64url; decoding is strict (no padding, no blanks, unused bits zero).
std::string base64url_encode(std::string_view in);
bool base64url_decode(std::string_view in, std::string& out);

}  // namespace pkgs::jwt
