// UTF-8 decoding (shortest forms only, no surrogates, nothing beyond U+10FFFF) and the
// Unicode character classes that the system's texts rely on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lib::text {

inline constexpr char32_t kRuneError = 0xFFFD;

struct Rune {
  char32_t r;
  size_t width;  // bytes consumed; 0 only for an empty input
};

// Decodes the first character of s. An invalid or cut-off sequence gives U+FFFD with
// width 1, so every bad byte counts as one replacement character.
Rune decode_rune(std::string_view s);

// Decodes the last character of s, the same way backwards.
Rune decode_last_rune(std::string_view s);

bool valid_utf8(std::string_view s);

// Appends the UTF-8 form of r (U+FFFD for a surrogate or a value beyond U+10FFFF).
void append_utf8(std::string& out, char32_t r);

// Unicode White_Space: \t \n \v \f \r, the blank, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_space(char32_t r);

// Printable: Unicode's letters, marks, numbers, punctuation and symbols (categories L, M,
// N, P, S) and the blank U+0020; no other space.
bool is_print(char32_t r);

// Removes Unicode white space from both ends; invalid bytes are never trimmed.
std::string_view TrimSpace(std::string_view s);

// ASCII lower-casing plus the two code points whose lower case is ASCII
// (U+212A KELVIN SIGN -> k, U+0130 -> i).
// Other characters are kept as they are.
std::string to_lower_ascii_folding(std::string_view s);

// Plain ASCII lower-casing.
std::string to_lower_ascii(std::string_view s);

}  // namespace lib::text
