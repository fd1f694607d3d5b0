// Short ids (the Sqids algorithm over unsigned 64-bit numbers) and the FNV-1a hash that the
// catalogue keys are made of.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.hpp"
#include "pkgs/hashid/blocklist.hpp"

namespace pkgs::hashid {

inline constexpr std::string_view kDefaultAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// One encoder with its settings; read-only once made.
class Sqids {
 public:
  // Refuses an alphabet of non-ASCII, repeated or fewer than 3 characters and a minimum
  // length above 255, with the reference implementation's texts.
  static lib::Result<Sqids> make(std::string_view alphabet, size_t min_length, const std::vector<std::string>& blocklist);

  // "" for an empty list; otherwise at least min_length characters of the alphabet that
  // contain no blocked word.
  lib::Result<std::string> encode(std::span<const uint64_t> numbers) const;

  const std::string& alphabet() const { return alphabet_; }  // shuffled

 private:
  Sqids() = default;
  bool blocked(std::string_view id) const;

  std::string alphabet_;
  size_t min_length_ = 0;
  std::vector<std::string> blocklist_;
};

// Builds the process's encoder (default alphabet, minimum length 16, default block list).
// Called once before start-up; the encoder is also built on first use.
lib::Status init();

// The process encoder's id of the numbers.
lib::Result<std::string> Encode(std::span<const uint64_t> numbers);
inline lib::Result<std::string> Encode(std::initializer_list<uint64_t> numbers) {
  return Encode(std::span<const uint64_t>(numbers.begin(), numbers.size()));
}

// 64-bit FNV-1a over the bytes of s.
uint64_t Fnv(std::string_view s);

}  // namespace pkgs::hashid
