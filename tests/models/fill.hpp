// Test helper: a record with every member present and not empty, so every key is written.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include <boost/describe.hpp>
#include <boost/mp11/algorithm.hpp>

#include "models/record.hpp"

namespace testfill {

using lib::json::is_enum_form;
using lib::json::is_nullable;
using lib::json::is_optional;
using lib::json::is_vector;

// Declared ahead because fill_record and fill call each other: a record member is filled through
// fill, and fill hands any unmatched type back to fill_record.
template <class T>
void fill(T& v, const std::string& hint);

template <class T>
void fill_record(T& v) {
  // Public bases are filled first, each as a record in its own right, so a composed record's
  // embedded part is complete before its own members.
  boost::mp11::mp_for_each<boost::describe::describe_bases<T, boost::describe::mod_public>>([&](auto d) {
    using B = typename decltype(d)::type;
    fill_record(static_cast<B&>(v));
  });
  // Each public described member is filled with its own name as the hint, so members get different
  // texts and numbers.
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>(
      [&](auto d) { fill(v.*d.pointer, d.name); });
}

template <class T>
void fill(T& v, const std::string& hint) {
  if constexpr (std::is_same_v<T, bool>) {
    v = true;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    // The number depends on the hint's length: a member named "title" (5 bytes) gets 5 * 1000003 =
    // 5000015.
    v = static_cast<int64_t>(hint.size()) * 1000003;
  } else if constexpr (std::is_same_v<T, double>) {
    v = static_cast<double>(7.3f);
  } else if constexpr (std::is_same_v<T, std::string>) {
    // Appends characters the writer must escape or carry through: angle brackets, an ampersand, a
    // CJK character and U+2028.
    v = hint + " <&> 中\u2028";
  } else if constexpr (is_enum_form<T>::value) {
    v.value = hint;
  } else if constexpr (std::is_same_v<T, lib::json::RawJson>) {
    v.text = R"({"k":[1,"v"]})";
  } else if constexpr (is_optional<T>::value || is_nullable<T>::value) {
    v.emplace();
    fill(*v, hint);
  } else if constexpr (is_vector<T>::value) {
    v.resize(2);
    for (auto& e : v) fill(e, hint);
  } else {
    fill_record(v);
  }
}

template <class T>
T filled() {
  T v{};
  fill(v, "");
  return v;
}

// The JSON keys of a record in wire order, the bases' keys first.
template <class T>
void keys_of(std::vector<std::string>& out) {
  boost::mp11::mp_for_each<boost::describe::describe_bases<T, boost::describe::mod_public>>(
      [&](auto d) { keys_of<typename decltype(d)::type>(out); });
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>(
      [&](auto d) { out.emplace_back(d.name); });
}

}  // namespace testfill
