// What the fuzz targets share: a broken promise ends the run like a crash (so the fuzzer
// keeps the input), and the plain text forms their inputs are written in, so that seeds can
// be read and written by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Ends the run when a property of the code under test does not hold. The detail is printed
// with its bytes escaped, so the report shows what went wrong without the input file.
inline void expect(bool ok, const char* what, std::string_view detail = {}) {
  if (ok) return;
  std::string shown;
  for (unsigned char c : detail) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      shown.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      shown += buf;
    }
  }
  std::fprintf(stderr, "broken property: %s\n  %s\n", what, shown.c_str());
  std::abort();
}

inline std::string_view text_of(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text up to the first newline (a CR before it dropped), and what follows it.
inline std::string_view first_line(std::string_view s, std::string_view* rest = nullptr) {
  size_t nl = s.find('\n');
  std::string_view line = s.substr(0, nl);
  if (rest) *rest = nl == std::string_view::npos ? std::string_view{} : s.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Every line of the text, a CR before each newline dropped.
inline std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) out.push_back(first_line(s, &s));
  return out;
}

// A 64-bit FNV-1a of the text, for picking a case from a name that names none.
inline uint64_t pick(std::string_view s) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace fuzz
