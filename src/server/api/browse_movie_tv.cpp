// Movie and TV libraries read straight from their folders.
#include "models/browse.hpp"
#include "server/api/api.hpp"
#include "server/api/browse.hpp"
#include "server/api/browse_common.hpp"
#include "server/request/request.hpp"

namespace server::api {

using service::storage::MediaStore;

void GetMovies(Ctx& c) {
  auto libs = visible_libraries(c.user_id, "movie");
  if (!libs) return request::JsonError(c, libs.error());
  models::ResponseMoviesData data;
  // The list is created before the loop, so a user with no visible library gets an empty list
  // rather than a null one.
  data.items.emplace();
  // There is one entry per library, in the newest-first order that visible_libraries returns.
  for (const auto& lib : *libs) data.items->push_back(QueryMovieList(*MediaStore, lib));
  request::JsonResult(c, data);
}

void GetTvs(Ctx& c) {
  auto libs = visible_libraries(c.user_id, "tv");
  if (!libs) return request::JsonError(c, libs.error());
  models::ResponseTvsData data;
  data.items.emplace();
  for (const auto& lib : *libs) data.items->push_back(QueryTvList(*MediaStore, lib));
  request::JsonResult(c, data);
}

void PostMovieID(Ctx& c) {
  auto folder = open_folder<models::RequestMovieID>(c, "movie");
  // open_folder has already answered the failure, so nothing more is written.
  if (!folder) return;
  request::JsonResult(c, build_movie_info(*MediaStore, folder->lib, folder->abs));
}

void PostTvID(Ctx& c) {
  auto folder = open_folder<models::RequestTvID>(c, "tv");
  if (!folder) return;
  // An unreadable folder does not make an error answer; its lists come back null inside the info.
  request::JsonResult(c, build_tv_info(*MediaStore, folder->lib, folder->abs));
}

}  // namespace server::api
