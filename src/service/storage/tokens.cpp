#include "service/storage/tokens.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "service/storage/settings.hpp"

namespace service::storage {
namespace {

struct Hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

std::shared_mutex mu;
// The codec the entries were verified with; another one (a new signing key) empties the map.
std::shared_ptr<const pkgs::jwt::JWT> verified_by;
std::unordered_map<std::string, pkgs::jwt::Decoded, Hash, std::equal_to<>> verified;

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

pkgs::jwt::Decoded DecodeToken(std::string_view token) { return DecodeToken(token, now_seconds()); }

pkgs::jwt::Decoded DecodeToken(std::string_view token, int64_t now) {
  // Looked at, not copied: a copy would count a reference up and down on every request, on
  // one counter that every thread shares. The codec is replaced only at start-up.
  const std::shared_ptr<const pkgs::jwt::JWT>& codec = JWTCodec;
  if (codec == nullptr) return {};
  bool stale = false;
  {
    std::shared_lock lock(mu);
    stale = verified_by != codec;
    if (!stale) {
      if (auto it = verified.find(token); it != verified.end()) {
        // Outside its window the token is refused, as decoding it again would refuse it.
        if (it->second.valid_at(now)) return it->second;
        return {};
      }
    }
  }
  if (stale) {
    // A new signing key: nothing verified with the old one is kept.
    std::unique_lock lock(mu);
    if (verified_by != codec) {
      verified.clear();
      verified_by = codec;
    }
  }
  pkgs::jwt::Decoded d = codec->Decode(token, now);
  // Only valid tokens are kept: a refused one could be anything a client makes up.
  if (!d.valid) return d;
  std::unique_lock lock(mu);
  if (verified_by != codec) {
    verified.clear();
    verified_by = codec;
  }
  if (verified.size() >= kMaxRememberedTokens) verified.clear();
  verified.try_emplace(std::string(token), d);
  return d;
}

void ForgetTokens(int64_t user_id) {
  std::unique_lock lock(mu);
  std::erase_if(verified, [&](const auto& kv) { return kv.second.id == user_id; });
}

size_t RememberedTokens() {
  std::shared_lock lock(mu);
  return verified.size();
}

}  // namespace service::storage
