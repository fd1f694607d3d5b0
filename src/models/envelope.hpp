// The envelope of every JSON answer of the API: {"success":true[,"data":...]} for a
// success, {"code":-1[,"msg":...]} for a failure.
#pragma once

#include <string>
#include <string_view>

#include "lib/json/json.hpp"
#include "models/record.hpp"

namespace models {

// The failure envelope, and the first part of the success envelope.
struct Response {
  int64_t code = 0;
  std::string msg;
  bool success = false;
};
MODELS_RECORD(Response, (), (code, msg, success))

// The success envelope. data has three states: not supplied (nullopt, key left out), an
// absent record or list (RawJson{"null"}), or a written value.
struct ResponseJSON : Response {
  std::optional<RawJson> data;
};
MODELS_RECORD(ResponseJSON, (Response), (data))

#define MODELS_ENVELOPE_RECORDS(X) X(Response) X(ResponseJSON)

// {"success":true}
std::string ok_body();

// {"success":true,"data":<json>} with json already rendered.
std::string ok_raw(std::string_view json);

// {"success":true,"data":...} with data written by the codec: a record, a list (an absent
// List gives null), a text or a number.
template <class T>
std::string ok_body(const T& data) {
  std::string out = R"({"success":true,"data":)";
  lib::json::append_json(out, data);
  out.push_back('}');
  return out;
}

// {"code":-1,"msg":msg}, or {"code":-1} for an empty text.
std::string fail_body(std::string_view msg);

}  // namespace models
