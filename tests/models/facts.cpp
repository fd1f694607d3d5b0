/*
 * Builds one RecordFacts entry, once, for each type in models::AllRecords, in list order, and
 * returns the list through all_records(). For each record, facts_of gathers several facts. It
 * derives a key:type signature from the Boost.Describe public bases and members, and collects the
 * described keys. It writes an empty and a filled instance to JSON, reads each text back through a
 * different reader and writes it again. It also records the results of Validate and
 * ContextValidate on those instances.
 */
#include "facts.hpp"

#include <type_traits>

#include <boost/mp11/algorithm.hpp>

#include "fill.hpp"
#include "lib/json/json.hpp"
#include "models/records.hpp"
#include "models/validate.hpp"

namespace testfacts {
namespace {

// The pointer is always null; it only lets the overload deduce Tag.
template <class Tag>
std::string enum_name(const lib::json::Enum<Tag>*) {
  return std::string(Tag::name);
}

template <class T> struct is_list : std::false_type {};
template <class T> struct is_list<lib::json::List<T>> : std::true_type {};

// The branches run in order, and any type matching none of them is named as a record. For example,
// an optional whose value_type is int64_t reads int?.
template <class T>
std::string type_of() {
  using lib::json::is_optional;
  using lib::json::is_nullable;
  if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return "int";
  } else if constexpr (std::is_same_v<T, double>) {
    return "num";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "text";
  } else if constexpr (std::is_same_v<T, lib::json::RawJson>) {
    return "any";
  } else if constexpr (lib::json::is_enum_form<T>::value) {
    return enum_name(static_cast<const T*>(nullptr));
  } else if constexpr (is_optional<T>::value) {
    std::string s = type_of<typename T::value_type>();  // appended, not added: as below
    s += '?';
    return s;
  } else if constexpr (is_list<T>::value) {
    std::string s = "[";  // appended, not added: g++ 12 warns wrongly about "x" + s
    // The element type sits two value_type levels below List.
    s += type_of<typename T::value_type::value_type>();
    s += ']';
    return s;
  } else if constexpr (is_nullable<T>::value) {
    std::string s = type_of<typename T::value_type>();
    s += '!';
    return s;
  } else {
    // As with enums, the null pointer only selects the overload and is never dereferenced.
    return std::string(record_name(static_cast<const T*>(nullptr)));
  }
}

// Bases come first as "Name +", then members as key:type, separated by single spaces. For example,
// base B with members id and note gives "B + id:int note:text".
template <class R>
std::string signature() {
  std::string s;
  auto add = [&](std::string_view a, std::string_view b, std::string_view c) {
    // The separator is added only after the first entry, so the text has no leading blank.
    if (!s.empty()) s.push_back(' ');
    s.append(a).append(b).append(c);
  };
  boost::mp11::mp_for_each<boost::describe::describe_bases<R, boost::describe::mod_public>>(
      [&](auto d) { add(type_of<typename decltype(d)::type>(), " +", ""); });
  boost::mp11::mp_for_each<boost::describe::describe_members<R, boost::describe::mod_public>>([&](auto d) {
    using M = std::remove_cvref_t<decltype(std::declval<R&>().*decltype(d)::pointer)>;
    add(d.name, ":", type_of<M>());
  });
  return s;
}

// Returns an empty string on success, otherwise the error's message.
std::string error_of(const lib::Status& st) { return st ? std::string() : st.error().msg; }

// Out of line, so that the records' constructors and destructors are not inlined into one
// huge function.
template <class R>
[[gnu::noinline]] RecordFacts facts_of() {
  RecordFacts f;
  f.name = record_name(static_cast<const R*>(nullptr));
  // A record counts as composed when it has at least one public described base.
  f.composed = !boost::mp11::mp_empty<boost::describe::describe_bases<R, boost::describe::mod_public>>::value;
  f.signature = signature<R>();
  testfill::keys_of<R>(f.keys);

  const R empty{};
  f.empty = lib::json::to_json(empty);
  R back;
  // The empty text is read with from_json, while the filled text below goes through decode_body,
  // so both readers are exercised.
  f.empty_error = error_of(lib::json::from_json(f.empty, back));
  f.empty_again = lib::json::to_json(back);

  const R filled = testfill::filled<R>();
  f.filled = lib::json::to_json(filled);
  R read;
  f.filled_error = error_of(lib::json::decode_body(f.filled, read));
  f.filled_again = lib::json::to_json(read);

  const auto e = models::Validate(empty);
  // Validate returns something that tests false on success, hence "ok".
  f.validate_empty = e ? e->text() : "ok";
  // True only if ContextValidate reports nothing for both the empty and the filled record.
  f.context_ok = !models::ContextValidate(empty) && !models::ContextValidate(filled);
  return f;
}

}  // namespace

const std::vector<RecordFacts>& all_records() {
  // A function-local static is built on the first call only; later calls return the same vector.
  static const std::vector<RecordFacts> all = [] {
    std::vector<RecordFacts> v;
    // Type tags rather than values: iterating over the records themselves would build and
    // destroy one of each at every step.
    boost::mp11::mp_for_each<boost::mp11::mp_transform<boost::mp11::mp_identity, models::AllRecords>>(
        [&](auto tag) { v.push_back(facts_of<typename decltype(tag)::type>()); });
    return v;
  }();
  return all;
}

}  // namespace testfacts
