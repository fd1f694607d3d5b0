// The records of the library database (db.db) and its opening. Each record is declared
// once, by its list below: the record's members, its table's schema and its typed table
// object in gen/library_query all come from that list (lib/sql/schema.hpp tells the form).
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

namespace data::library_db {

using lib::text::DateTime;

// A named setting of the system (init, jwtToken, meta, Encodingsetting).
#define MS_TB_OPTION(C, L)                                \
  C(int64_t, ID, "id", PrimaryKey)                        \
  C(std::string, OptionKey, "option_key", Unique)         \
  C(std::string, OptionValue, "option_value", LongText)   \
  MS_SQL_TIMESTAMPS(C)

// An account. The hook gives it a fresh UID and Token and replaces Password by its hash.
#define MS_TB_USER(C, L)                                  \
  C(int64_t, ID, "id", PrimaryKey)                        \
  C(std::string, UID, "uid", Unique)                      \
  C(std::string, Name, "name", Unique)                    \
  C(std::string, Password, "password", None)              \
  C(std::string, Level, "level", Index) /* "admin" or empty */ \
  C(std::string, DisplayName, "display_name", None)       \
  C(std::string, Token, "token", None)                    \
  MS_SQL_TIMESTAMPS(C)

// One user who may see one library (no time stamps).
#define MS_TB_MEDIA_USER(C, L)                            \
  C(int64_t, ID, "id", PrimaryKey)                        \
  C(int64_t, MediaID, "media_id", Index)                  \
  C(int64_t, UserID, "user_id", Index)

// A media library. The hook gives it a fresh UID.
#define MS_TB_MEDIA(C, L)                                 \
  C(int64_t, ID, "id", PrimaryKey)                        \
  C(std::string, UID, "uid", Unique)                      \
  C(std::string, Name, "name", None)                      \
  C(std::string, Type, "type", Index) /* movie, tv, music, manga */ \
  C(std::string, Path, "path", None)                      \
  L(MediaUser, Users, MediaID)                            \
  MS_SQL_TIMESTAMPS(C)

// One entry of a play list.
#define MS_TB_MUSIC_LIST_DATA(C, L)                       \
  C(int64_t, ID, "id", PrimaryKey)                        \
  C(int64_t, MusicID, "music_id", Index) /* the play list's id */ \
  C(std::string, PATH, "path", None) /* the track's media path */ \
  MS_SQL_TIMESTAMPS(C)

// A user's music play list.
#define MS_TB_MUSIC_LIST(C, L)                            \
  C(int64_t, ID, "id", PrimaryKey)                        \
  C(int64_t, UserID, "user_id", Index)                    \
  C(std::string, Name, "name", None)                      \
  MS_SQL_TIMESTAMPS(C)                                    \
  L(MusicListData, Musics, MusicID)

// A live source (an M3U or M3U8 playlist address).
#define MS_TB_LIVE(C, L)                                  \
  C(int64_t, ID, "id", PrimaryKey)                        \
  C(std::string, Type, "type", Index)                     \
  C(std::string, Name, "name", None)                      \
  C(std::string, URL, "url", None)                        \
  MS_SQL_TIMESTAMPS(C)

struct Option {
  MS_SQL_RECORD(Option, MS_TB_OPTION)
};

struct User {
  MS_SQL_RECORD(User, MS_TB_USER)
  lib::Status BeforeCreate();
};

struct MediaUser {
  MS_SQL_RECORD(MediaUser, MS_TB_MEDIA_USER)
};

struct Media {
  MS_SQL_RECORD(Media, MS_TB_MEDIA)
  lib::Status BeforeCreate();
};

struct MusicListData {
  MS_SQL_RECORD(MusicListData, MS_TB_MUSIC_LIST_DATA)
};

struct MusicList {
  MS_SQL_RECORD(MusicList, MS_TB_MUSIC_LIST)
};

struct Live {
  MS_SQL_RECORD(Live, MS_TB_LIVE)
};

// The tables of db.db in migration order.
std::vector<const lib::sql::SchemaBase*> Tabs();

// Opens <folder>/db.db and migrates it.
lib::Result<std::shared_ptr<lib::sql::DB>> NewORM(std::string_view folder, bool dev);

}  // namespace data::library_db
