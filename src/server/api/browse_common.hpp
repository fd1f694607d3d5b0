// The steps the folder routes of every library type share: the route's id, the library
// row the user may see, and the folder a media path names inside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <optional>

#include "data/library_db/library_db.hpp"
#include "lib/error/error.hpp"
#include "lib/json/json.hpp"
#include "lib/web/router.hpp"
#include "server/api/browse.hpp"
#include "server/request/request.hpp"
#include "service/storage/stores.hpp"

namespace server::api {

// The libraries of the type that the user may see, newest first; none visible: an empty
// list. A failed read of the rows is the error.
lib::Result<std::vector<data::library_db::Media>> visible_libraries(int64_t user, std::string_view type);

// The library with that id and type, when the user may see it, in one statement; anything
// else (unknown, another type, not assigned, a failed read) is "record not found".
lib::Result<data::library_db::Media> visible_library(int64_t user, int64_t id, std::string_view type);

// The route parameter "id" as a decimal 64-bit integer, with the parser's text on failure.
lib::Result<int64_t> route_id(const lib::web::Ctx& c);

// A folder of a library, as a folder route opens it.
struct OpenedFolder {
  data::library_db::Media lib;
  std::string abs;
};

// The checks of the movie, TV and manga folder routes in their order: the id, the body
// (a record with a text member path), the library row, the folder. Answers the first
// failure itself and then returns nothing.
template <class Body>
std::optional<OpenedFolder> open_folder(lib::web::Ctx& c, std::string_view type) {
  auto id = route_id(c);
  if (!id) {
    request::JsonError(c, id.error());
    return std::nullopt;
  }
  Body body;
  if (auto st = lib::json::decode_body(c.req.body, body); !st) {
    request::JsonError(c, st.error());
    return std::nullopt;
  }
  auto row = visible_library(c.user_id, *id, type);
  if (!row) {
    request::JsonError(c, row.error());
    return std::nullopt;
  }
  auto folder = library_folder(*service::storage::MediaStore, *row, body.path);
  if (!folder) {
    request::JsonError(c, folder.error());
    return std::nullopt;
  }
  return OpenedFolder{std::move(*row), std::move(*folder)};
}

}  // namespace server::api
