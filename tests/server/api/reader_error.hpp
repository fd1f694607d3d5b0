// The envelope error that the JSON reader's own text for a body gives.
#pragma once

#include <string>
#include <string_view>

#include "lib/json/escape.hpp"
#include "lib/json/json.hpp"

template <class Record>
std::string reader_error(std::string_view body) {
  Record r;
  auto st = lib::json::decode_body(body, r);
  if (st) return "(the body reads as the record)";
  return "{\"code\":-1,\"msg\":" + lib::json::quote(st.error().msg) + "}";
}
