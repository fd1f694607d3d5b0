// The session tokens this process has verified, so that a signed-in request does not pay for
// an HMAC and two JSON parses each time it shows the same token.
//
// What is remembered is exactly what decoding said: the user id, the token id and the
// seconds in which the token is valid. The guards still compare the token id with the
// account's current Token in the user store, so remembering never changes who passes; an
// entry is dropped when its account's Token changes or the account goes, and every entry
// when the signing key changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkgs/jwt/jwt.hpp"

namespace service::storage {

// JWTCodec's Decode of token, through the remembered tokens.
pkgs::jwt::Decoded DecodeToken(std::string_view token);
pkgs::jwt::Decoded DecodeToken(std::string_view token, int64_t now);

// Drops the remembered tokens of one account.
void ForgetTokens(int64_t user_id);

// The number of tokens remembered, and the most there may be (when full, all are dropped
// and remembering starts anew).
size_t RememberedTokens();
inline constexpr size_t kMaxRememberedTokens = 4096;

}  // namespace service::storage
