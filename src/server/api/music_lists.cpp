/*
 * Database access for play lists, with each function filtering on the owner id. `Create`,
 * `Delete`, `AddEntry` and `DeleteEntry` wrap their check and change in one transaction.
 * `AddEntry` and `DeleteEntry` turn a failed statement into `kNotFound` and log the real error. A
 * refusal they make themselves is told apart through a flag set inside the transaction.
 */
#include "server/api/music_lists.hpp"

#include "pkgs/log/log.hpp"

namespace server::api::music_lists {

namespace tb = data::library_db;
using gen::library_query::Query;

namespace {

// Kind defaults to `Other`; refusals pass `Exist` or `NotFound` so the kind survives beside the
// text.
lib::Error text_error(std::string_view text, lib::ErrKind kind = lib::ErrKind::Other) {
  return lib::Error(std::string(text), kind);
}

}  // namespace

lib::Result<std::vector<tb::MusicList>> Lists(const Query& q, int64_t user) {
  const auto& t = q.MusicList;
  // Ordering by id gives creation order, since ids grow as rows are added.
  return t.Where(t.UserID.Eq(user)).Order(t.ID).Find();
}

// `list` is captured by reference so the transaction writes that same record. It is returned only
// after the whole transaction succeeds.
lib::Result<tb::MusicList> Create(const Query& q, int64_t user, const std::string& name) {
  tb::MusicList list{.UserID = user, .Name = name};
  TRY(q.Transaction([&](Query& tx) -> lib::Status {
    const auto& t = tx.MusicList;
    // Only an exact name match among this user's lists counts; other users may reuse the name.
    int64_t same = TRY(t.Where(t.UserID.Eq(user), t.Name.Eq(name)).Count());
    if (same > 0) return lib::fail(text_error(kNameTaken, lib::ErrKind::Exist));
    return t.Create(list);
  }));
  return list;
}

lib::Result<tb::MusicList> Get(const Query& q, int64_t user, int64_t id) {
  const auto& t = q.MusicList;
  // Preloading `Musics` brings the entries with the list in one call.
  return t.Where(t.ID.Eq(id), t.UserID.Eq(user)).Preload(t.Musics).First();
}

lib::Status Rename(const Query& q, int64_t user, int64_t id, const std::string& name) {
  const auto& t = q.MusicList;
  // The update's count of changed rows is not looked at, so zero rows is no error.
  TRY(t.Where(t.ID.Eq(id), t.UserID.Eq(user)).UpdateSimple(t.Name.Value(name)));
  return {};
}

lib::Status Delete(const Query& q, int64_t user, int64_t id) {
  return q.Transaction([&](Query& tx) -> lib::Status {
    const auto& t = tx.MusicList;
    auto gone = TRY(t.Where(t.ID.Eq(id), t.UserID.Eq(user)).Delete());
    // Nothing was deleted (unknown or foreign id), so there are no entries to remove and success
    // is returned.
    if (gone.RowsAffected == 0) return {};
    // Entries of a deleted list could never be reached again; they go with it.
    const auto& d = tx.MusicListData;
    TRY(d.Where(d.MusicID.Eq(id)).Delete());
    return {};
  });
}

lib::Status AddEntry(const Query& q, int64_t user, int64_t list_id, const std::string& path) {
  // Keeps the refusal text, because the transaction's own error cannot tell a refusal from a
  // failed statement.
  std::optional<lib::Error> refused;
  auto done = q.Transaction([&](Query& tx) -> lib::Status {
    const auto& t = tx.MusicList;
    int64_t owned = TRY(t.Where(t.ID.Eq(list_id), t.UserID.Eq(user)).Count());
    if (owned == 0) {
      refused = text_error(kNotFound, lib::ErrKind::NotFound);
      return lib::fail(*refused);
    }
    const auto& d = tx.MusicListData;
    int64_t same = TRY(d.Where(d.MusicID.Eq(list_id), d.PATH.Eq(path)).Count());
    if (same > 0) {
      refused = text_error(kEntryTaken, lib::ErrKind::Exist);
      return lib::fail(*refused);
    }
    tb::MusicListData entry{.MusicID = list_id, .PATH = path};
    return d.Create(entry);
  });
  if (done) return {};
  // A refusal goes back as made; any other failure falls through to logging.
  if (refused) return lib::fail(*refused);
  // A failed statement reads like a missing list to the client.
  pkgs::log::Swallowed("PostMusicDataAdd", done.error());
  return lib::fail(text_error(kNotFound, lib::ErrKind::NotFound));
}

lib::Status DeleteEntry(const Query& q, int64_t user, int64_t data_id) {
  bool refused = false;
  auto done = q.Transaction([&](Query& tx) -> lib::Status {
    const auto& d = tx.MusicListData;
    auto entry = d.Where(d.ID.Eq(data_id)).First();
    // Only a missing row counts as a refusal; any other read failure stays unflagged so it is
    // logged below.
    if (!entry && entry.error().kind == lib::ErrKind::NotFound) refused = true;
    if (!entry) return lib::fail(entry.error());
    const auto& t = tx.MusicList;
    int64_t owned = TRY(t.Where(t.ID.Eq(entry->MusicID), t.UserID.Eq(user)).Count());
    if (owned == 0) {
      refused = true;
      return lib::fail(text_error(kNotFound, lib::ErrKind::NotFound));
    }
    auto gone = TRY(d.Where(d.ID.Eq(entry->ID)).Delete());
    // The row vanished between the read and the delete; this is treated as unknown.
    if (gone.RowsAffected == 0) {
      refused = true;  // removed meanwhile
      return lib::fail(text_error(kNotFound, lib::ErrKind::NotFound));
    }
    return {};
  });
  if (done) return {};
  // A failed statement reads like an unknown entry to the client.
  if (!refused) pkgs::log::Swallowed("PostMusicDataDel", done.error());
  return lib::fail(text_error(kNotFound, lib::ErrKind::NotFound));
}

}  // namespace server::api::music_lists
