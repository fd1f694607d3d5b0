// Password hashing with bcrypt (version 2a, cost 10).
#pragma once

#include <string>
#include <string_view>

#include "lib/error/error.hpp"

namespace pkgs::pass {

class Bcryot {
 public:
  explicit Bcryot(int cost = 10) : cost_(cost) {}

  // The 60-character hash. bcrypt reads only 72 bytes and stops at a NUL, so a longer
  // password or one holding a NUL is refused rather than hashed in part.
  lib::Result<std::string> Encode(std::string_view password) const;

  // No error exactly when the password matches the hash. A stored text that is not a
  // bcrypt hash is an error (never read as an older crypt scheme).
  lib::Status Decode(std::string_view hash, std::string_view password) const;

 private:
  int cost_;
};

// True when Decode reports a match.
bool Verify(std::string_view hash, std::string_view password);

}  // namespace pkgs::pass
