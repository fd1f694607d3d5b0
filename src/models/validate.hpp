// The validation and binary forms of the API records and enumerations: Validate,
// ContextValidate, MarshalBinary and UnmarshalBinary. They complete each record's
// interface, but the server calls none of them (handlers check requests themselves), so
// they are templates that only the tests instantiate.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/describe/bases.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "lib/error/error.hpp"
#include "lib/json/json.hpp"
#include "models/enums.hpp"
#include "models/record.hpp"

namespace models {

// A failed check, or (composite) the failed checks of one record.
struct ValidationError {
  static constexpr int kRequired = 602;
  static constexpr int kEnum = 606;
  static constexpr int kComposite = 422;

  bool composite = false;
  int code = 0;
  std::string name;  // the member's path: keys joined by dots, list positions in decimal
  std::string in;    // where the value was: "body"
  std::string value;
  std::vector<std::string> values;  // the allowed values of an enumeration
  std::string message;
  std::vector<ValidationError> errors;  // of a composite, in the order of the checks

  // The message; a composite adds a colon and the text of each held error on a line.
  std::string text() const {
    if (!composite || errors.empty()) return message;
    std::string out = message + ":";
    for (const auto& e : errors) {
      out.push_back('\n');
      out += e.text();
    }
    return out;
  }

  // Puts a path in front: on a plain error the path and the message get it (joined by a
  // dot when there is a path already), on a composite every held error at any depth.
  void prefix(std::string_view p) {
    if (p.empty()) return;
    if (composite) {
      for (auto& e : errors) e.prefix(p);
      return;
    }
    if (name.empty()) {
      name = std::string(p);
      message = std::string(p) + message;
    } else {
      name = std::string(p) + "." + name;
      message = std::string(p) + "." + message;
    }
  }
};

namespace validate_detail {

template <class T> struct is_enum_form : std::false_type {};
template <class Tag> struct is_enum_form<Enum<Tag>> : std::true_type {};
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_nullable : std::false_type {};
template <class T> struct is_nullable<Nullable<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
inline constexpr bool is_record_v = std::is_class_v<T> && boost::describe::has_describe_members<T>::value;
// The required members are the Nullable ones that are not lists.
template <class T> struct is_required : std::false_type {};
template <class T> struct is_required<Nullable<T>> : std::bool_constant<!is_vector<T>::value> {};

template <class Tag>
ValidationError enum_fail(std::string_view path, const std::string& value) {
  ValidationError e;
  e.code = ValidationError::kEnum;
  e.name = std::string(path);
  e.in = "body";
  e.value = value;
  std::string list;
  for (auto v : Tag::values) {
    if (!list.empty()) list.push_back(' ');
    list += v;
    e.values.emplace_back(v);
  }
  e.message = std::string(path) + " in body should be one of [" + list + "]";
  return e;
}

inline ValidationError required_fail(std::string_view path) {
  ValidationError e;
  e.code = ValidationError::kRequired;
  e.name = std::string(path);
  e.in = "body";
  e.message = std::string(path) + " in body is required";
  return e;
}

inline ValidationError composite(std::vector<ValidationError> errs) {
  ValidationError e;
  e.composite = true;
  e.code = ValidationError::kComposite;
  e.message = "validation failure list";
  e.errors = std::move(errs);
  return e;
}

template <class Tag>
bool is_member(const std::string& v) {
  return std::find(Tag::values.begin(), Tag::values.end(), v) != Tag::values.end();
}

}  // namespace validate_detail

// An enumeration's own check: exact and case-sensitive; the empty text is not a member.
// The error has no path yet, so its message starts with a blank.
template <class Tag>
std::optional<ValidationError> Validate(const Enum<Tag>& v) {
  if (validate_detail::is_member<Tag>(v.value)) return std::nullopt;
  return validate_detail::enum_fail<Tag>("", v.value);
}

template <class T>
  requires validate_detail::is_record_v<T>
std::optional<ValidationError> Validate(const T& v);

namespace validate_detail {

// One member's check, chosen by the member's type; at most one error per member.
template <class M>
std::optional<ValidationError> check_member(std::string_view path, const M& m) {
  if constexpr (std::is_same_v<M, SortKey>) {
    // The sort key names the member itself in its message.
    if (m.empty() || is_member<SortKeyTag>(m.value)) return std::nullopt;
    return enum_fail<SortKeyTag>(path, m.value);
  } else if constexpr (is_enum_form<M>::value) {
    if (m.empty()) return std::nullopt;
    auto e = Validate(m);
    if (e) e->prefix(path);
    return e;
  } else if constexpr (is_required<M>::value) {
    // A required member: absent fails; a present value is then checked like a plain one.
    if (!m.has_value()) return required_fail(path);
    return check_member(path, *m);
  } else if constexpr (is_optional<M>::value) {
    if constexpr (is_record_v<typename M::value_type>) {
      if (!m.has_value()) return std::nullopt;
      auto e = Validate(*m);
      if (e) e->prefix(path);
      return e;
    } else {
      return std::nullopt;
    }
  } else if constexpr (is_nullable<M>::value) {
    // A list: the first failing item ends the check.
    using Item = typename M::value_type::value_type;
    if constexpr (is_record_v<Item>) {
      if (!m.has_value()) return std::nullopt;
      for (size_t i = 0; i < m->size(); ++i) {
        auto e = Validate((*m)[i]);
        if (e) {
          e->prefix(std::string(path) + "." + std::to_string(i));
          return e;
        }
      }
    }
    return std::nullopt;
  } else {
    return std::nullopt;
  }
}

}  // namespace validate_detail

// A record's check: the composites of its bases, then its members in order. Replies whose
// name ends in "Data" put "data." before their members' paths.
template <class T>
  requires validate_detail::is_record_v<T>
std::optional<ValidationError> Validate(const T& v) {
  std::vector<ValidationError> errs;
  boost::mp11::mp_for_each<boost::describe::describe_bases<T, boost::describe::mod_public>>([&](auto d) {
    using B = typename decltype(d)::type;
    if (auto e = Validate(static_cast<const B&>(v))) errs.push_back(std::move(*e));
  });
  const bool data = record_name(static_cast<const T*>(nullptr)).ends_with("Data");
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto d) {
    const std::string path = (data ? std::string("data.") : std::string()) + d.name;
    if (auto e = validate_detail::check_member(path, v.*d.pointer)) errs.push_back(std::move(*e));
  });
  if (errs.empty()) return std::nullopt;
  return validate_detail::composite(std::move(errs));
}

// No enumeration's context check can fail, so neither can a record's.
template <class T>
std::optional<ValidationError> ContextValidate(const T&) {
  return std::nullopt;
}

// The record's JSON text; an absent record gives an empty result.
template <class T>
lib::Result<std::string> MarshalBinary(const T* v) {
  if (v == nullptr) return std::string();
  try {
    return lib::json::to_json(*v);
  } catch (const lib::json::write_error& e) {
    return lib::fail(e.what());
  }
}

// Drops zero bytes at both ends and reads the rest as one whole JSON text; the record is
// replaced only when that succeeds.
template <class T>
lib::Status UnmarshalBinary(T& v, std::string_view bytes) {
  while (!bytes.empty() && bytes.front() == '\0') bytes.remove_prefix(1);
  while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
  return lib::json::from_json(bytes, v);
}

}  // namespace models
