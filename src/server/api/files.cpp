// The file routes of the libraries and the administrator's listing of server folders.
#include <algorithm>
#include <sys/stat.h>

#include "lib/json/json.hpp"
#include "lib/text/path.hpp"
#include "lib/text/strconv.hpp"
#include "lib/text/timefmt.hpp"
#include "lib/web/file_answer.hpp"
#include "lib/web/router.hpp"
#include "models/file.hpp"
#include "pkgs/file/file.hpp"
#include "server/api/api.hpp"
#include "server/api/browse_common.hpp"
#include "server/request/request.hpp"

namespace server::api {

namespace file = pkgs::file;
using service::storage::MediaStore;

void MediaBasicDownload(Ctx& c) {
  // Before anything else reads the path: no ".." element and no NUL may reach the file
  // system, whatever the later steps would make of them.
  if (lib::web::invalid_url_path(c.req.path)) return lib::web::plain_error(c.res, 400, "invalid URL path");
  auto id = route_id(c);
  if (!id) return request::JsonError(c, id.error());
  // Asked at every request, so a library taken from the user stops at once; unknown and
  // unassigned libraries answer alike.
  std::vector<int64_t> visible = QueryUserMediaIds(c.user_id);
  if (std::find(visible.begin(), visible.end(), *id) == visible.end()) return request::JsonError(c, "not found");
  auto abs = MediaStore->AbsPATH(*id, c.param("filepath"));
  if (!abs) return request::JsonError(c, "not found");
  // Whatever a library links to: what is really opened (file, folder or a folder's
  // index.html) must not lie in the server's store or temporary folder.
  lib::web::serve_path(c.req, c.res, *abs,
                       {.untrusted = true, .allow = [](int fd) { return !file::InServerFolders(fd); }});
}

namespace {

using Lister = lib::Result<std::vector<file::DirEntry>> (*)(const std::string&);

Lister lister_for(std::string_view filter) {
  struct Row {
    std::string_view word;
    Lister list;
  };
  // The server's folders as they are, its own included: this listing belongs to no library.
  static constexpr Row kRows[] = {
      {"dir", file::ReadServerDir},
      {"image", [](const std::string& f) { return file::ReadServerFolder(f, file::IsImage); }},
      {"music", [](const std::string& f) { return file::ReadServerFolder(f, file::IsMusic); }},
      {"video", [](const std::string& f) { return file::ReadServerFolder(f, file::IsVideo); }},
      {"subtitle", [](const std::string& f) { return file::ReadServerFolder(f, file::IsSubtitle); }},
  };
  for (const auto& r : kRows) {
    if (r.word == filter) return r.list;
  }
  return nullptr;
}

}  // namespace

void FileBasicListPOST(Ctx& c) {
  models::FileBasicListRequest req;
  if (auto st = lib::json::decode_body(c.req.body, req); !st) return request::JsonError(c, st.error());
  if (!req.path || !req.filter) return request::JsonError(c, "req body is null");
  Lister list = lister_for(req.filter->value);
  if (list == nullptr) return request::JsonError(c, "req.filter is not found type?");
  auto entries = list(*req.path);
  if (!entries) return request::JsonError(c, entries.error());
  models::FileBasicListResponseData data;
  data.entries.emplace();
  for (const auto& e : *entries) {
    // The entry itself is described: a link shows its own size and time.
    auto info = e.Info();
    if (!info) continue;
    models::FileBasicEntry out;
    out.name = e.Name();
    out.path = lib::text::Join(*req.path, e.Name());
    out.size = lib::text::itoa(info->size);
    out.time = lib::text::api_time(info->mtime.tv_sec);
    data.entries->push_back(std::move(out));
  }
  request::JsonResult(c, data);
}

}  // namespace server::api
