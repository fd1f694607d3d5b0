// In-memory copies of the libraries and accounts, for the questions nearly every request
// asks: does this user id carry this token, is it an administrator, where on disk is the
// library a media path names, and what is the media path of a file.
//
// A media path is "/", the library id, "/" and the file's path relative to the library's
// folder ("/3/Movies/A.mkv"); the folder itself is "/3".
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/library_db/library_db.hpp"
#include "lib/error/error.hpp"

namespace service::storage {

// What both stores are: a map from id to the record as read from the database, guarded by
// the store's lock. Records are replaced whole, never changed in place; every operation
// holds the lock for its whole run, and no other lock is taken under it.
template <class R>
class store {
 public:
  // Reads every row of the table into the map. A read error leaves the store empty and is
  // written to the system log (the store then answers as if the table were empty).
  void init();
  void Add(const R& r);
  void Del(int64_t id);
  // Reads the row again; on an error ("record not found" too) the old record stays.
  lib::Status Update(int64_t id);
  int64_t Count() const;

 protected:
  void put(std::shared_ptr<const R> r);
  // Called after the lock is released, with the record an id held before a change (nullptr
  // when none) and what it holds now (nullptr after Del).
  void changed(const R* before, const R* after);
  mutable std::shared_mutex mx;
  std::unordered_map<int64_t, std::shared_ptr<const R>> values;
};

// The media store.
class media : public store<data::library_db::Media> {
 public:
  // Without the library's users, which the store never holds.
  void Add(const data::library_db::Media& m);
  std::vector<data::library_db::Media> Values() const;  // in no fixed order

  // The media path of an absolute file inside library id; "not found" for an unknown
  // library or a file outside its folder.
  lib::Result<std::string> MediaPATH(int64_t id, std::string_view file) const;
  // The absolute path of rel inside library id; "not found" for an unknown library or a
  // path that climbs out of its folder.
  lib::Result<std::string> AbsPATH(int64_t id, std::string_view rel) const;
  // The library id and absolute path of a media path. The id comes back even when the path
  // fails ("/9/a.mkv" of an unknown library: 9 and "not found"); 0 when it does not parse.
  std::pair<int64_t, lib::Result<std::string>> PATH(std::string_view media_path) const;
  // The ids the store holds a library of, of one of the types when types are given, in the
  // order given.
  std::vector<int64_t> Filter(std::vector<int64_t> ids, const std::vector<std::string>& types) const;

 private:
  lib::Result<std::string> abs_locked(int64_t id, std::string_view rel) const;
};

// The user store. Beside the accounts it holds every library link (the rows of
// j_media_user), by user id, so that the libraries a user may see are known without a query.
class user : public store<data::library_db::User> {
 public:
  // The accounts, then the links.
  void init();
  // Also drops the account's links: they go with it in the same transaction.
  void Del(int64_t id);

  // True when the account exists and its token equals token byte for byte.
  bool Token(int64_t id, std::string_view token) const;
  // Token, and the account's level is "admin".
  bool IsAdmin(int64_t id, std::string_view token) const;
  // The account as the store holds it, or nullptr.
  std::shared_ptr<const data::library_db::User> Get(int64_t id) const;

  // Reads every link again: after each committed write of libraries or their users. On an
  // error the links held stay.
  lib::Status UpdateLinks();
  // The ids of the libraries linked to the user, one per link, in the order of the links'
  // ids; links of no library (their library column emptied) are left out. A link may name a
  // library that no longer exists: the caller checks against the media store.
  std::vector<int64_t> LinkedMediaIds(int64_t user_id) const;

 private:
  // Read errors are logged under place.
  lib::Status load_links(std::string_view place);
  struct Link {
    int64_t id;
    int64_t media_id;
  };
  std::unordered_map<int64_t, std::vector<Link>> links;  // by user id; guarded by mx
};

// The libraries a user may see: those linked to the user that the media store holds, of one
// of the types when types are given. Answered from both stores, one after the other.
std::vector<int64_t> UserMediaIds(int64_t user_id, const std::vector<std::string>& types = {});

template <>
void store<data::library_db::Media>::changed(const data::library_db::Media* before, const data::library_db::Media* after);
template <>
void store<data::library_db::User>::changed(const data::library_db::User* before, const data::library_db::User* after);
extern template class store<data::library_db::Media>;
extern template class store<data::library_db::User>;

std::shared_ptr<media> NewMedia();
std::shared_ptr<user> NewUser();

// The stores of the process: empty until Init fills them during start-up.
extern std::shared_ptr<media> MediaStore;
extern std::shared_ptr<user> UserStore;

}  // namespace service::storage
