// The member forms of the API records. A member's type says how it travels:
//   plain value (string, int64_t, bool, double, float, Enum)  left out when empty
//   std::optional<T>                                           left out when absent, else written
//   Nullable<T>                                                always written, null when absent
//   List<T>                                                    always written, null when absent
// Records are plain aggregates described with BOOST_DESCRIBE_STRUCT; a record that embeds
// another lists it as its base, and the base's members come first.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace lib::json {

// A member that is written as null when absent instead of being left out.
template <class T>
struct Nullable : std::optional<T> {
  using std::optional<T>::optional;
  using std::optional<T>::operator=;
};

// Lists are always written: null when absent, [] when present and empty.
template <class T>
using List = Nullable<std::vector<T>>;

// A text member with a list of allowed words (Tag::values, in stored order). Any text can
// be held and read; only the validation helpers test membership.
template <class Tag>
struct Enum {
  std::string value;

  Enum() = default;
  Enum(std::string v) : value(std::move(v)) {}
  Enum(const char* v) : value(v) {}

  bool empty() const noexcept { return value.empty(); }
  friend bool operator==(const Enum&, const Enum&) = default;
  friend bool operator==(const Enum& a, std::string_view b) { return a.value == b; }
  friend bool operator==(const Enum& a, const char* b) { return a.value == b; }
};

// A value that is already JSON text, written as it is (an empty text is written as null).
struct RawJson {
  std::string text;
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

// What a member's type says about its form, for code that walks the records.
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_nullable : std::false_type {};
template <class T> struct is_nullable<Nullable<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_enum_form : std::false_type {};
template <class Tag> struct is_enum_form<Enum<Tag>> : std::true_type {};

}  // namespace lib::json
