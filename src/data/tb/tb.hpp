// The records of the library database (db.db) and its opening.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.hpp"
#include "lib/sql/db.hpp"
#include "lib/sql/schema.hpp"
#include "lib/text/datetime.hpp"

namespace data::tb {

using lib::text::DateTime;

// Each record ends with CreatedAt / UpdatedAt, the time stamps every table but the link
// tables carries: set on insert, and UpdatedAt again by Update.

// A named setting of the system (init, jwtToken, meta, Encodingsetting).
struct Option {
  int64_t ID = 0;
  std::string OptionKey;
  std::string OptionValue;
  DateTime CreatedAt;
  DateTime UpdatedAt;
  static const lib::sql::Schema<Option>& schema();
};

// An account. The hook gives it a fresh UID and Token and replaces Password by its hash.
struct User {
  int64_t ID = 0;
  std::string UID;
  std::string Name;
  std::string Password;
  std::string Level;  // "admin" or empty
  std::string DisplayName;
  std::string Token;
  DateTime CreatedAt;
  DateTime UpdatedAt;
  lib::Status BeforeCreate();
  static const lib::sql::Schema<User>& schema();
};

// One user who may see one library.
struct MediaUser {
  int64_t ID = 0;
  int64_t MediaID = 0;
  int64_t UserID = 0;
  static const lib::sql::Schema<MediaUser>& schema();
};

// A media library. The hook gives it a fresh UID.
struct Media {
  int64_t ID = 0;
  std::string UID;
  std::string Name;
  std::string Type;  // movie, tv, music, manga
  std::string Path;
  std::vector<MediaUser> Users;  // link by media_id, no column
  DateTime CreatedAt;
  DateTime UpdatedAt;
  lib::Status BeforeCreate();
  static const lib::sql::Schema<Media>& schema();
};

// One entry of a play list.
struct MusicListData {
  int64_t ID = 0;
  int64_t MusicID = 0;  // the play list's id
  std::string PATH;     // the track's media path
  DateTime CreatedAt;
  DateTime UpdatedAt;
  static const lib::sql::Schema<MusicListData>& schema();
};

// A user's music play list.
struct MusicList {
  int64_t ID = 0;
  int64_t UserID = 0;
  std::string Name;
  DateTime CreatedAt;
  DateTime UpdatedAt;
  std::vector<MusicListData> Musics;  // link by music_id, no column
  static const lib::sql::Schema<MusicList>& schema();
};

// A live source (an M3U or M3U8 playlist address).
struct Live {
  int64_t ID = 0;
  std::string Type;
  std::string Name;
  std::string URL;
  DateTime CreatedAt;
  DateTime UpdatedAt;
  static const lib::sql::Schema<Live>& schema();
};

// The tables of db.db in migration order.
std::vector<const lib::sql::SchemaBase*> Tabs();

// Opens <folder>/db.db and migrates it.
lib::Result<std::shared_ptr<lib::sql::DB>> NewORM(std::string_view folder, bool dev);

}  // namespace data::tb
