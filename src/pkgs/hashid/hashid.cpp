/*
 * Turns lists of numbers into short text IDs built from a shuffled alphabet, and hashes strings to
 * 64 bits. make checks the alphabet and length, keeps only the block words that the alphabet could
 * spell, and shuffles the alphabet in a fixed way. encode rotates that alphabet by an offset
 * derived from the numbers, writes each number in its own re-shuffled digit set, pads the result
 * to the minimum length, and moves the offset one step whenever the result contains a blocked
 * word. A single process-wide encoder is built on first use.
 */
#include "pkgs/hashid/hashid.hpp"

#include <algorithm>

namespace pkgs::hashid {
namespace {

using lib::fail;

constexpr size_t kMinAlphabet = 3;
constexpr size_t kMaxMinLength = 255;
constexpr size_t kProcessMinLength = 16;

// Only ASCII letters are changed; every other byte passes through as it is.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

size_t code(char c) { return static_cast<unsigned char>(c); }

// The shuffle is deterministic: the same input always gives the same order. It needs at least one
// character, and make guarantees three.
void shuffle(std::string& a) {
  const size_t n = a.size();
  for (size_t i = 0, j = n - 1; j > 0; ++i, --j) {
    size_t r = (i * j + code(a[i]) + code(a[j])) % n;
    std::swap(a[i], a[r]);
  }
}

// Most significant digit first, at least one digit.
void append_id(std::string& out, uint64_t num, std::string_view digits) {
  // The base is at least 2, so 64 bits need at most 64 digits and always fit in the buffer.
  char buf[72];
  size_t p = sizeof buf;
  const uint64_t base = digits.size();
  do {
    buf[--p] = digits[num % base];
    num /= base;
  } while (num > 0);
  out.append(buf + p, sizeof buf - p);
}

bool has_digit(std::string_view w) {
  return std::any_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Duplicates are found as neighbouring equal bytes in a sorted copy.
lib::Result<Sqids> Sqids::make(std::string_view alphabet, size_t min_length, const std::vector<std::string>& blocklist) {
  if (std::any_of(alphabet.begin(), alphabet.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return fail("Alphabet cannot contain multibyte characters");
  }
  if (alphabet.size() < kMinAlphabet) return fail("Alphabet length must be at least 3");
  std::string sorted(alphabet);
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    return fail("Alphabet must contain unique characters");
  }
  if (min_length > kMaxMinLength) return fail("Minimum length has to be between 0 and 255");

  Sqids s;
  const std::string letters = lower(alphabet);
  for (const auto& word : blocklist) {
    // Words shorter than 3 are dropped. The rest are kept lower-cased, once each, and only when
    // every letter appears in the lower-cased alphabet.
    if (word.size() < 3) continue;
    std::string w = lower(word);
    if (std::all_of(w.begin(), w.end(), [&](char c) { return letters.find(c) != std::string::npos; })) {
      if (std::find(s.blocklist_.begin(), s.blocklist_.end(), w) == s.blocklist_.end()) s.blocklist_.push_back(w);
    }
  }
  s.alphabet_ = std::string(alphabet);
  shuffle(s.alphabet_);
  s.min_length_ = min_length;
  return s;
}

bool Sqids::blocked(std::string_view id_text) const {
  const std::string id = lower(id_text);
  for (const auto& word : blocklist_) {
    if (word.size() > id.size()) continue;
    // Short words or short IDs match only as the whole ID. Words with a digit match only at either
    // end. All other words match anywhere in the ID.
    if (id.size() <= 3 || word.size() <= 3) {
      if (id == word) return true;
    } else if (has_digit(word)) {
      if (id.starts_with(word) || id.ends_with(word)) return true;
    } else if (id.find(word) != std::string::npos) {
      return true;
    }
  }
  return false;
}

lib::Result<std::string> Sqids::encode(std::span<const uint64_t> numbers) const {
  if (numbers.empty()) return std::string();
  const size_t n = alphabet_.size();
  for (size_t attempt = 0;; ++attempt) {
    // Each attempt moves the offset by one, and it stops after n+1 tries.
    if (attempt > n) return fail("Reached max attempts to re-generate the ID");
    uint64_t offset = numbers.size();
    // Example: for numbers {5} and alphabet "xyz", the offset is 1 + code('z') = 123, and 123 % 3
    // = 0.
    for (size_t i = 0; i < numbers.size(); ++i) offset += code(alphabet_[numbers[i] % n]) + i;
    offset = (offset % n + attempt) % n;

    std::string alphabet = alphabet_.substr(offset) + alphabet_.substr(0, offset);
    std::string id(1, alphabet[0]);
    // The first character becomes the prefix. After the reverse, alphabet[0] separates numbers and
    // pads, and the remaining characters serve as digits.
    std::reverse(alphabet.begin(), alphabet.end());
    for (size_t i = 0; i < numbers.size(); ++i) {
      append_id(id, numbers[i], std::string_view(alphabet).substr(1));
      if (i + 1 < numbers.size()) {
        id.push_back(alphabet[0]);
        shuffle(alphabet);
      }
    }
    if (min_length_ > id.size()) {
      id.push_back(alphabet[0]);
      while (min_length_ > id.size()) {
        shuffle(alphabet);
        // Pads in chunks of at most n characters, re-shuffling before each chunk, until the
        // minimum length is reached.
        id.append(alphabet, 0, std::min(min_length_ - id.size(), n));
      }
    }
    if (!blocked(id)) return id;
  }
}

namespace {

const lib::Result<Sqids>& process_encoder() {
  // A function-local static is built once, even across threads, and a failure is kept as well.
  static const lib::Result<Sqids> s = Sqids::make(kDefaultAlphabet, kProcessMinLength, default_blocklist());
  return s;
}

}  // namespace

// Builds the encoder early so that a bad setup shows at start-up rather than at the first Encode.
lib::Status init() {
  const auto& s = process_encoder();
  if (!s) return fail(s.error());
  return {};
}

lib::Result<std::string> Encode(std::span<const uint64_t> numbers) {
  const auto& s = process_encoder();
  if (!s) return fail(s.error());
  return s->encode(numbers);
}

uint64_t Fnv(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ULL;
  // Each byte is xored in before the multiply, and the 64-bit arithmetic wraps.
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace pkgs::hashid
