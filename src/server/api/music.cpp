// Music libraries read from their folders, and the users' own play lists.
#include "gen/library_query/library_query.hpp"
#include "lib/json/json.hpp"
#include "lib/text/timefmt.hpp"
#include "lib/text/utf8.hpp"
#include "models/music.hpp"
#include "pkgs/file/file.hpp"
#include "pkgs/log/log.hpp"
#include "server/api/api.hpp"
#include "server/api/browse.hpp"
#include "server/api/browse_common.hpp"
#include "server/api/media_url.hpp"
#include "server/api/music_lists.hpp"
#include "server/request/request.hpp"

namespace server::api {

namespace ml = music_lists;
using service::storage::MediaStore;

namespace {

// Names are checked after `TrimSpace`, so a name made only of blanks is refused with this text
// too.
constexpr std::string_view kNameEmpty = "名称不能为空";

// Goes through the Unix seconds, so any fraction of a second in the stored time is dropped before
// formatting.
std::string created_time(const lib::text::DateTime& t) { return lib::text::api_time(static_cast<std::time_t>(t.Unix())); }

// Builds the list record without its entries, as used by both the list of lists and the answer to
// a creation.
models::MusicPlayList play_list(const data::library_db::MusicList& row) {
  return models::MusicPlayList{row.ID, row.Name, created_time(row.CreatedAt)};
}

// Reads the body into req, answering the reader's text when it is not the record.
template <class Req>
bool read_body(Ctx& c, Req& req) {
  // On a decode failure the answer is already written, so callers must return at once when this
  // gives false.
  if (auto st = lib::json::decode_body(c.req.body, req); !st) {
    request::JsonError(c, st.error());
    return false;
  }
  return true;
}

}  // namespace

void GetMusics(Ctx& c) {
  auto libs = visible_libraries(c.user_id, "music");
  // Unlike the other library lists, a failed read is answered as a bare success.
  if (!libs) {
    pkgs::log::Swallowed("GetMusics", libs.error());
    return request::JsonResult(c);
  }
  models::ResponseMusicsData data;
  // Made present before the loop, so a user who may see no music library gets an empty list rather
  // than none.
  data.items.emplace();
  for (const auto& lib : *libs) data.items->push_back(QueryMusicList(*MediaStore, lib));
  request::JsonResult(c, data);
}

// The route id names the library; `visible_library` refuses it unless the caller may see it and
// its type is "music".
void PostMusicID(Ctx& c) {
  auto id = route_id(c);
  if (!id) return request::JsonError(c, id.error());
  models::RequestMusicID req;
  if (!read_body(c, req)) return;
  auto lib = visible_library(c.user_id, *id, "music");
  if (!lib) return request::JsonError(c, lib.error());
  std::optional<std::string> folder;
  // No path at all means the whole library; an empty one is a media path like any other.
  if (req.path) {
    // Resolves the given media path to a folder inside that library; its failure is the answer.
    auto abs = library_folder(*MediaStore, *lib, *req.path);
    if (!abs) return request::JsonError(c, abs.error());
    folder = std::move(*abs);
  }
  auto info = build_music_info(*MediaStore, *lib, folder);
  if (!info) return request::JsonError(c, info.error());
  request::JsonResult(c, *info);
}

// Only the caller's lists, in id order, each without its entries.
void GetMusicList(Ctx& c) {
  auto rows = ml::Lists(gen::library_query::Q, c.user_id);
  if (!rows) return request::JsonError(c, rows.error());
  models::ResponseMusicPlayListData data;
  data.items.emplace();
  for (const auto& row : *rows) data.items->push_back(play_list(row));
  request::JsonResult(c, data);
}

// The trimmed name is the one stored; an exact duplicate among the caller's own lists is refused
// by `Create` with `kNameTaken`.
void PostMusicList(Ctx& c) {
  models::RequestMusicPlayListCreate req;
  if (!read_body(c, req)) return;
  std::string name(lib::text::TrimSpace(req.name));
  if (name.empty()) return request::JsonError(c, kNameEmpty);
  auto row = ml::Create(gen::library_query::Q, c.user_id, name);
  if (!row) return request::JsonError(c, row.error());
  request::JsonResult(c, play_list(*row));
}

// `Get` filters on the owner too, so another user's list answers exactly like an unknown id.
void GetMusicListId(Ctx& c) {
  auto id = route_id(c);
  if (!id) return request::JsonError(c, id.error());
  auto row = ml::Get(gen::library_query::Q, c.user_id, *id);
  if (!row) return request::JsonError(c, row.error());
  models::MusicPlayInfo info;
  info.id = row->ID;
  info.name = row->Name;
  info.time = created_time(row->CreatedAt);
  info.list.emplace();
  // Stored paths are not checked again: the file route checks the library when the URL is
  // fetched, and the URL cannot leave /mediaserver.
  for (const auto& entry : row->Musics) {
    // The title is the stored path without its extension and the third field stays empty. For
    // example, "a/b.mp3" gives the URL "/mediaserver/a/b.mp3".
    info.list->push_back(
        models::MusicPlayInfoItem{entry.ID, pkgs::file::RemoveExt(entry.PATH), "", MediaDownloadURL(entry.PATH)});
  }
  request::JsonResult(c, info);
}

// `Rename` succeeds without a change for an unknown or foreign id, so this answers success in
// those cases too.
void PostMusicListId(Ctx& c) {
  auto id = route_id(c);
  if (!id) return request::JsonError(c, id.error());
  models::RequestMusicPlayListUpdate req;
  if (!read_body(c, req)) return;
  std::string name(lib::text::TrimSpace(req.name));
  if (name.empty()) return request::JsonError(c, kNameEmpty);
  if (auto st = ml::Rename(gen::library_query::Q, c.user_id, *id, name); !st) return request::JsonError(c, st.error());
  request::JsonResult(c);
}

// As with renaming, an unknown or foreign id is answered as success.
void DeleteMusicListId(Ctx& c) {
  auto id = route_id(c);
  if (!id) return request::JsonError(c, id.error());
  if (auto st = ml::Delete(gen::library_query::Q, c.user_id, *id); !st) return request::JsonError(c, st.error());
  request::JsonResult(c);
}

// The path is only trimmed before `AddEntry`. A path the list already holds is refused with
// `kEntryTaken`, and a list that is not the caller's with `kNotFound`.
void PostMusicDataAdd(Ctx& c) {
  models::RequestMusicPlayListDataAdd req;
  if (!read_body(c, req)) return;
  std::string path(lib::text::TrimSpace(req.path));
  if (auto st = ml::AddEntry(gen::library_query::Q, c.user_id, req.listId, path); !st) return request::JsonError(c, st.error());
  request::JsonResult(c);
}

// `DeleteEntry` answers `kNotFound` for an unknown entry, a foreign one, or a failed statement
// alike.
void PostMusicDataDel(Ctx& c) {
  models::RequestMusicPlayListDataDel req;
  if (!read_body(c, req)) return;
  if (auto st = ml::DeleteEntry(gen::library_query::Q, c.user_id, req.dataId); !st) return request::JsonError(c, st.error());
  request::JsonResult(c);
}

}  // namespace server::api
