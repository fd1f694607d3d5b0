// The writer against reference output of the wire form (reference/encoding.txt, made by
// reference/oracle.go): each double and each text listed there must come out byte for byte
// as the reference wrote it, with and without HTML escaping.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "lib/json/escape.hpp"
#include "lib/json/number.hpp"
#include "support/support.hpp"

namespace {

std::string unhex(const std::string& h) {
  std::string out;
  if (h == "-") return out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

TEST(JsonReference, NumbersAndTextsAsTheReferenceWritesThem) {
  const std::string path = testsupport::source_dir() + "/tests/lib/json/reference/encoding.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  bool numbers = false, texts = false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // "f <hex bits> <text>" or "s <hex bytes> <API text> <log text>"
    const size_t a = line.find(' '), b = line.find(' ', a + 1);
    ASSERT_TRUE(a == 1 && b != std::string::npos) << line;
    const std::string in_hex = line.substr(a + 1, b - a - 1), want = line.substr(b + 1);
    if (line[0] == 'f') {
      numbers = true;
      const uint64_t bits = std::stoull(in_hex, nullptr, 16);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      std::string got;
      lib::json::append_float(got, d);
      EXPECT_EQ(got, want) << "bits " << in_hex;
    } else {
      ASSERT_EQ(line[0], 's') << line;
      texts = true;
      const std::string s = unhex(in_hex);
      EXPECT_EQ(lib::json::quote(s) + " " + lib::json::quote(s, false), want) << "bytes " << in_hex;
    }
  }
  EXPECT_TRUE(numbers && texts) << path << " lacks numbers or texts";
}
