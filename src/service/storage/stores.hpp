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

#include "data/tb/tb.hpp"
#include "lib/error/error.hpp"

namespace service::storage {

// The media store. Records are replaced whole, never changed in place; every operation
// holds the store's lock for its whole run, and no other lock is taken under it.
class media {
 public:
  // Reads every library (without its users); a read error leaves the store empty.
  void init();
  void Add(const data::tb::Media& m);
  void Del(int64_t id);
  // Reads the library again; on an error ("record not found" too) the old record stays.
  lib::Status Update(int64_t id);
  std::vector<data::tb::Media> Values() const;  // in no fixed order
  int64_t Count() const;

  // The media path of an absolute file inside library id; "not found" for an unknown
  // library or a file outside its folder.
  lib::Result<std::string> MediaPATH(int64_t id, std::string_view file) const;
  // The absolute path of rel inside library id; "not found" for an unknown library or a
  // path that climbs out of its folder.
  lib::Result<std::string> AbsPATH(int64_t id, std::string_view rel) const;
  // The library id and absolute path of a media path. The id comes back even when the path
  // fails ("/9/a.mkv" of an unknown library: 9 and "not found"); 0 when it does not parse.
  std::pair<int64_t, lib::Result<std::string>> PATH(std::string_view media_path) const;

 private:
  lib::Result<std::string> abs_locked(int64_t id, std::string_view rel) const;
  mutable std::shared_mutex mx;
  std::unordered_map<int64_t, std::shared_ptr<const data::tb::Media>> values;
};

// The user store.
class user {
 public:
  void init();
  void Add(const data::tb::User& u);
  void Del(int64_t id);
  lib::Status Update(int64_t id);
  int64_t Count() const;
  // True when the account exists and its token equals token byte for byte.
  bool Token(int64_t id, std::string_view token) const;
  // Token, and the account's level is "admin".
  bool IsAdmin(int64_t id, std::string_view token) const;

 private:
  mutable std::shared_mutex mx;
  std::unordered_map<int64_t, std::shared_ptr<const data::tb::User>> values;
};

std::shared_ptr<media> NewMedia();
std::shared_ptr<user> NewUser();

// The stores of the process: empty until Init fills them during start-up.
extern std::shared_ptr<media> MediaStore;
extern std::shared_ptr<user> UserStore;

}  // namespace service::storage
