// Writing and reading API records as JSON. This header is light: the templates are
// defined in lib/json/codec.hpp and instantiated for every API record in src/models, so
// files that only use records need not include the codec.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/error/error.hpp"
#include "lib/json/forms.hpp"

namespace lib::json {

// Writing fails only for a number that JSON cannot hold (NaN, +Inf, -Inf). No record is
// expected to hold one, so it is an exception rather than a Result.
struct write_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Appends the JSON text of v. escape_html writes '<', '>' and '&' as \u003c \u003e \u0026
// (the API form); the log files turn it off.
// On a write_error nothing is appended.
template <class T>
void append_json(std::string& out, const T& v, bool escape_html = true);

template <class T>
std::string to_json(const T& v, bool escape_html = true) {
  std::string out;
  append_json(out, v, escape_html);
  return out;
}

// Reads a request body: one JSON value is read and whatever follows it is not looked at.
// The record is replaced only on success; the error text is meant for clients and never
// quotes a value from the body.
template <class T>
Status decode_body(std::string_view body, T& out);

// Reads a stored JSON text: the whole text must be one JSON value (blanks around it allowed).
template <class T>
Status from_json(std::string_view text, T& out);

}  // namespace lib::json
