#include "server/api/api.hpp"

namespace server::api {

namespace {

// Written once by start-up before any request thread exists, then only read.
Services& slot() {
  static Services s;
  return s;
}

}  // namespace

void SetServices(Services s) { slot() = std::move(s); }
const Services& services() { return slot(); }

}  // namespace server::api
