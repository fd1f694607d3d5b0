/*
 * Checks the Sqids encoder against fixed reference ids, custom block lists and refused settings,
 * then the process-wide Encode set up by init() and the Fnv hash. Ids are compared as exact
 * strings, so any change to the alphabet shuffle, padding or block-list handling shows up here.
 * The two helpers turn a failed build or encode into a test failure carrying the library's own
 * message.
 */
#include "pkgs/hashid/hashid.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace pkgs::hashid;

namespace {

using Numbers = std::vector<uint64_t>;

Sqids make(size_t min_length, const std::vector<std::string>& blocklist = default_blocklist(),
           std::string_view alphabet = kDefaultAlphabet) {
  auto s = Sqids::make(alphabet, min_length, blocklist);
  EXPECT_TRUE(s.has_value()) << s.error().msg;
  return *s;
}

std::string encode(const Sqids& s, const Numbers& n) {
  auto id = s.encode(n);
  EXPECT_TRUE(id.has_value()) << id.error().msg;
  // On failure the empty string comes back, so the caller's comparison also fails and names the
  // row.
  return id.value_or("");
}

}  // namespace

TEST(Sqids, ShuffledAlphabetAndBlockList) {
  // Pins the alphabet as shuffled at construction and the default block list's size; a change to
  // either alters every id below.
  EXPECT_EQ(make(0).alphabet(), "fwjBhEY2uczNPDiloxmvISCrytaJO4d71T0W3qnMZbXVHg6eR8sAQ5KkpLUGF9");
  EXPECT_EQ(default_blocklist().size(), 560u);
}

TEST(Sqids, ReferenceVectors) {
  struct Row {
    size_t min_length;
    Numbers numbers;
    const char* id;
  };
  // Padding keeps the unpadded id as a prefix: {0} is "bM" and at length 16 becomes
  // "bMZn4Y5Fq8QTCJoL". A minimum of 6 leaves the six-character "86Rf07" alone, and 65, past the
  // 62-character alphabet, still pads.
  const Row rows[] = {
      {0, {1, 2, 3}, "86Rf07"},
      {0, {0}, "bM"},
      {0, {9}, "nJ"},
      {0, {0, 0}, "SvIz"},
      {0, {0, 9}, "moxr"},
      {0, {9, 0}, "m2xn"},
      {0, {4572721}, "JExTR"},  // "aho1e" is blocked
      {6, {1, 2, 3}, "86Rf07"},
      {9, {1, 2, 3}, "86Rf07xd4"},
      {62, {1, 2, 3}, "86Rf07xd4zBmiJXQG6otHEbew02c3PWsUOLZxADhCpKj7aVFv9I8RquYrNlSTM"},
      {65, {1, 2, 3}, "86Rf07xd4zBmiJXQG6otHEbew02c3PWsUOLZxADhCpKj7aVFv9I8RquYrNlSTMyf1"},
      {62, {0, 9}, "moxr3HqLAK0GsTND6jowfZz3SUx7cQ8aC54Pl1RbIvFXmEJuBMYVeW9yrdOtin"},
      {16, {1, 1, 1}, "5sQCZjos1MOYe36X"},
      {16, {4, 0, 1}, "SlIzsMq43BiRQfLx"},
      {16, {5, 0, 27}, "BUj4oEJlRZFrKb0I"},
      {16, {0}, "bMZn4Y5Fq8QTCJoL"},
      {16, {1, 0, 0}, "vomDzn1Nd7ilDU3n"},
      {16, {1, 2, 3}, "86Rf07xd4zBmiJXQ"},
      {16, {1, 0, 6064}, "Td1onNaMQaMWzBoR"},  // the first attempt holds "slut"
      {16, {1, 0, 9498}, "FLG8XkjQK3CcTubL"},  // the first attempt holds "cock"
      {16, {1, 3, 2885}, "OtJSLYEblmHWFSa0"},
      // Beyond 2^53, where the JavaScript reference loses precision.
      {16, {1, 1, 14695981039346656037ull}, "KA5YQcT3wpzymoXK"},
      {16, {1, 1, 7620198958355139767ull}, "1479LACLU1GWu1Kl"},
      {16, {4, 2, 5082433210125001137ull}, "IivSBssbXatWVUf0"},
      {16, {1, 1, 9223372036854775808ull}, "ARsg17Vgo6fnIXzn"},
      {16, {4, 3, 18446744073709551615ull}, "3dWfpOrl0gPBTu2b"},
      {16, {5, 0, 18446744073709551615ull}, "qd3J1aEG2W43Q7DM"},
  };
  for (const auto& r : rows) EXPECT_EQ(encode(make(r.min_length), r.numbers), r.id) << r.min_length;
}

TEST(Sqids, CustomBlockLists) {
  // With an empty block list, 4572721 keeps the first candidate that the reference row had to pass
  // over.
  EXPECT_EQ(encode(make(0, {}), {4572721}), "aho1e");
  EXPECT_EQ(encode(make(0, {"ArUO"}), {100000}), "QyG4");
  EXPECT_EQ(encode(make(0, {"JSwXFaosAN", "OCjV9JK64o", "rBHf", "79SM", "7tE6"}), {1000000, 2000000}), "1aYeB7bRUt");
  EXPECT_EQ(encode(make(0, {"sxnzkl"}, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"), {1, 2, 3}), "IBSHOZ");
  // Only three letters and three of their orderings blocked at length 3, so encode gives up after
  // its bounded retries and returns an error.
  auto stuck = make(3, {"cab", "abc", "bca"}, "abc").encode(Numbers{0});
  ASSERT_FALSE(stuck.has_value());
  EXPECT_EQ(stuck.error().msg, "Reached max attempts to re-generate the ID");
}

TEST(Sqids, RefusedSettings) {
  const std::pair<std::string_view, const char*> rows[] = {
      {"ab", "Alphabet length must be at least 3"},
      {"abca", "Alphabet must contain unique characters"},
      {"abc\xc3\xa9", "Alphabet cannot contain multibyte characters"},
  };
  for (const auto& [alphabet, want] : rows) {
    auto s = Sqids::make(alphabet, 0, {});
    ASSERT_FALSE(s.has_value()) << alphabet;
    EXPECT_EQ(s.error().msg, want);
  }
  // The alphabet is valid here, so only the length of 256 is at fault.
  EXPECT_EQ(Sqids::make(kDefaultAlphabet, 256, {}).error().msg, "Minimum length has to be between 0 and 255");
}

TEST(Sqids, ProcessEncoder) {
  ASSERT_TRUE(init().has_value());
  // An empty list gives an empty id, and {1, 2, 3} gives the min-length-16 reference id.
  EXPECT_EQ(Encode({}).value(), "");
  EXPECT_EQ(Encode({1, 2, 3}).value(), "86Rf07xd4zBmiJXQ");
  // Lists that differ in a number or in order get different ids.
  std::set<std::string> ids;
  const Numbers lists[] = {{1, 2, 3}, {3, 2, 1}, {1, 2, 4}, {1, 2}, {1, 2, 3, 0}, {0, 1, 2, 3}};
  for (const auto& l : lists) {
    auto id = Encode(std::span<const uint64_t>(l));
    ASSERT_TRUE(id.has_value());
    EXPECT_GE(id->size(), 16u);
    ids.insert(*id);
  }
  // Six lists, six ids: order, length and a leading or trailing zero each change the id.
  EXPECT_EQ(ids.size(), std::size(lists));
}

TEST(Fnv, KnownHashes) {
  const std::pair<std::string_view, uint64_t> rows[] = {
      {"", 0xcbf29ce484222325ull},
      {"a", 0xaf63dc4c8601ec8cull},
      {"foobar", 0x85944171f73967e8ull},
      {"/media/movies/Alien (1979)", 7620198958355139767ull},
      {"/media/电影/流浪地球.mkv", 5082433210125001137ull},
  };
  // The two path hashes are the numbers in two 64-bit reference rows above, so a hashed path's id
  // is pinned end to end.
  for (const auto& [s, want] : rows) EXPECT_EQ(Fnv(s), want) << s;
}
