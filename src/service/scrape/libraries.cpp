/*
 * Creates, changes and deletes media libraries across the library database, the media store, the
 * user links and, for movie and TV libraries, the indexer's registry and the catalogue. Each
 * function writes the database first, then refreshes the in-memory stores. Failures of the link
 * refresh and of the indexer's registration steps are only logged. A failed database step ends the
 * call with the earlier steps kept.
 */
#include "service/scrape/libraries.hpp"

#include "gen/catalogue_query/catalogue_query.hpp"
#include "gen/library_query/library_query.hpp"
#include "lib/text/path.hpp"
#include "lib/text/utf8.hpp"
#include "pkgs/log/log.hpp"
#include "service/scrape/indexer.hpp"
#include "service/scrape/store.hpp"
#include "service/storage/stores.hpp"

namespace service::scrape {
namespace {

// Only these four exact strings pass; any other spelling, such as "TV", is refused with
// kUnknownType.
bool known_type(std::string_view t) { return t == "tv" || t == "manga" || t == "movie" || t == "music"; }

}  // namespace

lib::Result<data::library_db::Media> CreateLibrary(const NewLibrary& l) {
  if (!known_type(l.type)) return lib::fail(std::string(kUnknownType));
  std::string name(lib::text::TrimSpace(l.name));
  std::string path(lib::text::TrimSpace(l.path));
  if (name.empty() || path.empty()) return lib::fail(std::string(kEmpty));
  // The trimmed path is made absolute before the duplicate check, so that check compares absolute
  // paths of the same type.
  const std::string abs = TRY(lib::text::Abs(path));
  auto& m = gen::library_query::MediaTable;
  // A failed lookup lets the creation go on, as a missing row does.
  if (m.Where(m.Type.Eq(l.type), m.Path.Eq(abs)).First()) return lib::fail(std::string(kExists));
  data::library_db::Media lib;
  lib.Name = name;
  lib.Path = abs;
  lib.Type = l.type;
  // Each user id becomes one link row; repeated ids are not merged here.
  for (int64_t uid : l.userids) {
    data::library_db::MediaUser link;
    link.UserID = uid;
    lib.Users.push_back(link);
  }
  TRY(m.Create(lib));
  storage::MediaStore->Add(lib);
  if (auto st = storage::UserStore->UpdateLinks(); !st)
    pkgs::log::SysLogger()->warn("UserStore.UpdateLinks", {pkgs::log::bad(st.error())});
  if (IsIndexed(lib.Type)) {
    // Registration does not wait for a run; a folder that is not there yet is no failure of
    // the creation, and the runs take the library up once it is.
    if (auto st = Default().AddWatch({lib}); !st) pkgs::log::SysLogger()->warn("AddWatch", {pkgs::log::bad(st.error())});
  }
  pkgs::log::AppLogger()->info("创建媒体库: " + std::to_string(lib.ID));
  return lib;
}

lib::Status UpdateLibrary(int64_t id, const std::optional<std::string>& name, const std::vector<int64_t>& userids) {
  std::vector<data::library_db::MediaUser> links;
  for (int64_t uid : userids) {
    data::library_db::MediaUser link;
    link.UserID = uid;
    links.push_back(link);
  }
  // The link replacement and the name change commit together or not at all; on failure TRY returns
  // before the stores are refreshed.
  TRY(gen::library_query::Q.Transaction([&](gen::library_query::Query& tx) -> lib::Status {
    data::library_db::Media lib;
    lib.ID = id;
    // The earlier links stay as rows without a library.
    TRY(tx.Media.Users.Model(lib).Replace(links));
    if (name) {
      std::string trimmed(lib::text::TrimSpace(*name));
      TRY(tx.Media.Where(tx.Media.ID.Eq(id)).UpdateSimple(tx.Media.Name.Value(trimmed)));
    }
    return {};
  }));
  if (auto st = storage::MediaStore->Update(id); !st)
    pkgs::log::SysLogger()->warn("MediaStore.Update", {pkgs::log::bad(st.error())});
  if (auto st = storage::UserStore->UpdateLinks(); !st)
    pkgs::log::SysLogger()->warn("UserStore.UpdateLinks", {pkgs::log::bad(st.error())});
  pkgs::log::AppLogger()->info("更新媒体库: " + std::to_string(id));
  return {};
}

lib::Status DeleteLibrary(int64_t id) {
  auto& ix = Default();
  auto& m = gen::library_query::MediaTable;
  // An unknown id (or a failed read) deletes what there is, without the indexer's steps.
  auto row = m.Where(m.ID.Eq(id)).First();
  const bool indexed = row && IsIndexed(row->Type);
  // The refusal comes before any write, so a refused deletion leaves the library untouched.
  if (indexed && ix.IsRunning()) return lib::fail(std::string(kIndexing));
  // The library row and its user links go in one transaction.
  TRY(gen::library_query::Q.Transaction([&](gen::library_query::Query& tx) -> lib::Status {
    TRY(tx.Media.Where(tx.Media.ID.Eq(id)).Delete());
    TRY(tx.MediaUser.Where(tx.MediaUser.MediaID.Eq(id)).Delete());
    return {};
  }));
  storage::MediaStore->Del(id);
  if (auto st = storage::UserStore->UpdateLinks(); !st)
    pkgs::log::SysLogger()->warn("UserStore.UpdateLinks", {pkgs::log::bad(st.error())});
  if (indexed) {
    // Unregistering first waits out any run or batch working on the library and keeps later runs
    // from walking it, before its catalogue entries are read for removal.
    if (auto st = ix.RemoveWatch({id}); !st) pkgs::log::SysLogger()->warn("RemoveWatch", {pkgs::log::bad(st.error())});
    const auto& p = gen::catalogue_query::ProductTable;
    // Only ID and GV are read; a failure here or in Remove ends the call after the library rows
    // are already gone.
    const auto entries = TRY(p.Select(p.ID, p.GV).Where(p.MediaID.Eq(id)).Find());
    TRY(Remove(entries));
  }
  pkgs::log::AppLogger()->info("删除媒体库: " + std::to_string(id));
  return {};
}

}  // namespace service::scrape
