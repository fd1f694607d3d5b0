/*
 * Builds the envelope texts: ok_body and fail_body fill a record for the codec, while ok_raw
 * splices rendered JSON after the success prefix by hand.
 */
#include "models/envelope.hpp"

#include <cstdint>
#include <vector>

#include "lib/json/codec.hpp"

namespace models {

std::string ok_body() {
  ResponseJSON r;
  r.success = true;
  return lib::json::to_json(r);
}

std::string ok_raw(std::string_view json) {
  std::string out = R"({"success":true,"data":)";
  // An empty text becomes null, so the envelope stays valid JSON.
  out += json.empty() ? std::string_view("null") : json;
  out.push_back('}');
  return out;
}

std::string fail_body(std::string_view msg) {
  Response r;
  r.code = -1;
  r.msg = std::string(msg);
  return lib::json::to_json(r);
}

}  // namespace models

// The scalar and text-list replies (transcoding uids, manga pages, ok_body(0)).
LIB_JSON_INSTANTIATE(bool)
LIB_JSON_INSTANTIATE(int64_t)
LIB_JSON_INSTANTIATE(double)
LIB_JSON_INSTANTIATE(std::string)
LIB_JSON_INSTANTIATE(lib::json::RawJson)
LIB_JSON_INSTANTIATE(std::vector<std::string>)
LIB_JSON_INSTANTIATE(lib::json::List<std::string>)
LIB_JSON_INSTANTIATE(std::vector<int64_t>)
LIB_JSON_INSTANTIATE(lib::json::List<int64_t>)
