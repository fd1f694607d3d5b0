/*
 * Decodes and encodes UTF-8 by hand. decode_rune reads one character forward and rejects overlong
 * forms, surrogates and values past U+10FFFF. decode_last_rune backs up to a lead byte and reuses
 * decode_rune. valid_utf8, TrimSpace and to_lower_ascii_folding all walk text through these
 * decoders, so an invalid byte always advances by exactly one byte and is never read as a
 * character.
 */
#include "lib/text/utf8.hpp"

#include <algorithm>

namespace lib::text {

Rune decode_rune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  constexpr Rune bad{kRuneError, 1};
  auto cont = [&](size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  // Lead bytes C0 and C1 are excluded because they could only encode ASCII in an overlong form.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (!cont(1)) return bad;
    return {((c0 & 0x1Fu) << 6) | (b(1) & 0x3Fu), 2};
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    unsigned lo = 0x80, hi = 0xBF;
    // After E0 the second byte must be at least A0 to rule out overlong forms. After ED it may be
    // at most 9F, which rules out the surrogates D800 to DFFF.
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
    if (!cont(1, lo, hi) || !cont(2)) return bad;
    return {((c0 & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu), 3};
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    unsigned lo = 0x80, hi = 0xBF;
    // F0 needs at least 90, ruling out overlong forms, and F4 allows at most 8F, capping the value
    // at U+10FFFF.
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
    if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return bad;
    return {((c0 & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu), 4};
  }
  return bad;
}

Rune decode_last_rune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const size_t end = s.size();
  if (static_cast<unsigned char>(s[end - 1]) < 0x80) return {static_cast<unsigned char>(s[end - 1]), 1};
  // A sequence is at most 4 bytes: back up over at most 3 continuation bytes to its start;
  // a tail that is not one whole sequence is one bad byte.
  size_t lim = end >= 4 ? end - 4 : 0;
  size_t start = end - 1;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  Rune r = decode_rune(s.substr(start));
  if (start + r.width != end) return {kRuneError, 1};
  return r;
}

bool valid_utf8(std::string_view s) {
  while (!s.empty()) {
    Rune r = decode_rune(s);
    // Only the width-1 error marks a bad byte; an encoded U+FFFD is valid.
    if (r.r == kRuneError && r.width == 1) return false;
    s.remove_prefix(r.width);
  }
  return true;
}

void append_utf8(std::string& out, char32_t r) {
  // Surrogates and out-of-range values are written as U+FFFD (EF BF BD).
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool is_space(char32_t r) {
  if (r <= 0xFF) {
    switch (r) {
      // In the Latin-1 range only these count as space, including U+0085 and U+00A0.
      case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0: return true;
      default: return false;
    }
  }
  return r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F ||
         r == 0x205F || r == 0x3000;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    Rune r = decode_rune(s);
    if (!is_space(r.r)) break;
    s.remove_prefix(r.width);
  }
  while (!s.empty()) {
    Rune r = decode_last_rune(s);
    if (!is_space(r.r)) break;
    s.remove_suffix(r.width);
  }
  return s;
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string to_lower_ascii_folding(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    Rune r = decode_rune(s);
    // The Kelvin sign (3 bytes) and U+0130 (2 bytes) each become one ASCII byte, so the output can
    // be shorter than the input.
    if (r.r == 0x212A && r.width == 3) {
      out.push_back('k');
    } else if (r.r == 0x130 && r.width == 2) {
      out.push_back('i');
    } else if (r.width == 1 && r.r >= 'A' && r.r <= 'Z') {
      out.push_back(static_cast<char>(r.r - 'A' + 'a'));
    } else {
      // Every other character, and each invalid byte, is copied byte for byte.
      out.append(s.substr(0, r.width));
    }
    s.remove_prefix(r.width);
  }
  return out;
}

}  // namespace lib::text
