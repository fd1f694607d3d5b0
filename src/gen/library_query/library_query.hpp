// The typed query objects of the library database (db.db): the root Query with one table
// object per table, the default root Q and its table handles. See lib/sql/query.hpp for how
// queries are written; inside Q.Transaction use only the tables of the root passed in.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string_view>
#include <tuple>

#include "data/library_db/library_db.hpp"
#include "lib/sql/query.hpp"
#include "lib/sql/root.hpp"
#include "lib/sql/table.hpp"

namespace gen::library_query {

using ILiveDo = lib::sql::Do<data::library_db::Live>;
using IMediaDo = lib::sql::Do<data::library_db::Media>;
using IMediaUserDo = lib::sql::Do<data::library_db::MediaUser>;
using IMusicListDo = lib::sql::Do<data::library_db::MusicList>;
using IMusicListDataDo = lib::sql::Do<data::library_db::MusicListData>;
using IOptionDo = lib::sql::Do<data::library_db::Option>;
using IUserDo = lib::sql::Do<data::library_db::User>;
using liveDo = ILiveDo;
using mediaDo = IMediaDo;
using mediaUserDo = IMediaUserDo;
using musicListDo = IMusicListDo;
using musicListDataDo = IMusicListDataDo;
using optionDo = IOptionDo;
using userDo = IUserDo;

using mediaHasManyUsers = lib::sql::HasMany<data::library_db::Media, data::library_db::MediaUser>;
using mediaHasManyUsersTx = lib::sql::HasManyTx<data::library_db::Media, data::library_db::MediaUser>;
using musicListHasManyMusics = lib::sql::HasMany<data::library_db::MusicList, data::library_db::MusicListData>;
using musicListHasManyMusicsTx = lib::sql::HasManyTx<data::library_db::MusicList, data::library_db::MusicListData>;

// Live sources.
struct live : liveDo {
  MS_SQL_TABLE(live, data::library_db::Live, MS_TB_LIVE)
};

// Media libraries.
struct media : mediaDo {
  MS_SQL_TABLE(media, data::library_db::Media, MS_TB_MEDIA)
};

// The users allowed on each library.
struct mediaUser : mediaUserDo {
  MS_SQL_TABLE(mediaUser, data::library_db::MediaUser, MS_TB_MEDIA_USER)
};

// Music play lists.
struct musicList : musicListDo {
  MS_SQL_TABLE(musicList, data::library_db::MusicList, MS_TB_MUSIC_LIST)
};

// Entries of music play lists.
struct musicListData : musicListDataDo {
  MS_SQL_TABLE(musicListData, data::library_db::MusicListData, MS_TB_MUSIC_LIST_DATA)
};

// Options.
struct option : optionDo {
  MS_SQL_TABLE(option, data::library_db::Option, MS_TB_OPTION)
};

// Accounts.
struct user : userDo {
  MS_SQL_TABLE(user, data::library_db::User, MS_TB_USER)
};

live newLive(std::shared_ptr<lib::sql::Source> db);
media newMedia(std::shared_ptr<lib::sql::Source> db);
mediaUser newMediaUser(std::shared_ptr<lib::sql::Source> db);
musicList newMusicList(std::shared_ptr<lib::sql::Source> db);
musicListData newMusicListData(std::shared_ptr<lib::sql::Source> db);
option newOption(std::shared_ptr<lib::sql::Source> db);
user newUser(std::shared_ptr<lib::sql::Source> db);

// The root: the database handle (db) and one table object per table.
struct Query : lib::sql::Root<Query> {
  live Live;
  media Media;
  mediaUser MediaUser;
  musicList MusicList;
  musicListData MusicListData;
  option Option;
  user User;

  static constexpr auto tables() {
    return std::tuple{&Query::Live,          &Query::Media,  &Query::MediaUser, &Query::MusicList,
                      &Query::MusicListData, &Query::Option, &Query::User};
  }
};

inline Query Use(std::shared_ptr<lib::sql::Source> db) { return Query::Use(std::move(db)); }
// Empty (no database) until SetDefault.
inline Query Q;
inline live& LiveTable = Q.Live;
inline media& MediaTable = Q.Media;
inline mediaUser& MediaUserTable = Q.MediaUser;
inline musicList& MusicListTable = Q.MusicList;
inline musicListData& MusicListDataTable = Q.MusicListData;
inline option& OptionTable = Q.Option;
inline user& UserTable = Q.User;

// Installs the default root and handles; once, at start-up, before any thread reads them.
inline void SetDefault(std::shared_ptr<lib::sql::Source> db) { Q = Use(std::move(db)); }

}  // namespace gen::library_query
