// UTF-8 decoding and the Unicode character classes that the system's texts rely on,
// with the results of Go's unicode/utf8 and unicode packages.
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

// Unicode White_Space as Go's unicode.IsSpace.
bool is_space(char32_t r);

// Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and U+0020.
bool is_print(char32_t r);

// Removes Unicode white space from both ends; invalid bytes are never trimmed.
std::string_view TrimSpace(std::string_view s);

// ASCII lower-casing plus the two code points that lower-case into ASCII
// (U+212A KELVIN SIGN -> k, U+0130 -> i), as Go's strings.ToLower gives for ASCII results.
// Other characters are kept as they are.
std::string to_lower_ascii_folding(std::string_view s);

// Plain ASCII lower-casing.
std::string to_lower_ascii(std::string_view s);

}  // namespace lib::text
