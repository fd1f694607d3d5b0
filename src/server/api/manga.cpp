// Manga libraries: one folder per manga, one per chapter, page images inside.
#include "models/browse.hpp"
#include "server/api/api.hpp"
#include "server/api/browse.hpp"
#include "server/api/browse_common.hpp"
#include "server/request/request.hpp"

namespace server::api {

using service::storage::MediaStore;

// Asks `visible_libraries` for the caller's libraries of type "manga"; unlike `GetMusics`, a
// failed read is answered as an error. The list is made present before the loop, so a user with no
// libraries gets an empty list rather than none.
void GetMangas(Ctx& c) {
  auto libs = visible_libraries(c.user_id, "manga");
  if (!libs) return request::JsonError(c, libs.error());
  models::ResponseMangasData data;
  data.items.emplace();
  for (const auto& lib : *libs) data.items->push_back(QueryMangaList(*MediaStore, lib));
  request::JsonResult(c, data);
}

// `open_folder` reads a `RequestMangaID` body and resolves the folder in a manga library. An empty
// result ends the handler here with no further answer from it.
void PostMangaID(Ctx& c) {
  auto folder = open_folder<models::RequestMangaID>(c, "manga");
  if (!folder) return;
  request::JsonResult(c, build_manga_info(*MediaStore, folder->lib, folder->abs));
}

// Resolves the same folder as `PostMangaID`, but answers with the folder's pages rather than its
// info.
void PostMangaIDImage(Ctx& c) {
  auto folder = open_folder<models::RequestMangaID>(c, "manga");
  if (!folder) return;
  request::JsonResult(c, build_manga_pages(*MediaStore, folder->lib, folder->abs));
}

}  // namespace server::api
