/*
 * Declares the library tables' schemas, the creation hooks that fill generated fields, and NewORM,
 * which opens db.db and migrates the tables in the order Tabs gives.
 */
#include "data/library_db/library_db.hpp"

#include "data/open_db/open_db.hpp"
#include "lib/sql/migrate.hpp"
#include "pkgs/id/id.hpp"
#include "pkgs/pass/pass.hpp"

namespace data::library_db {

using namespace lib::sql;

MS_SQL_SCHEMA(Option, "j_option", "tb.Option", MS_TB_OPTION)
MS_SQL_SCHEMA(User, "j_user", "tb.User", MS_TB_USER)
MS_SQL_SCHEMA(MediaUser, "j_media_user", "tb.MediaUser", MS_TB_MEDIA_USER)
MS_SQL_SCHEMA(Media, "j_media", "tb.Media", MS_TB_MEDIA)
MS_SQL_SCHEMA(MusicListData, "j_music_list_data", "tb.MusicListData", MS_TB_MUSIC_LIST_DATA)
MS_SQL_SCHEMA(MusicList, "j_music_list", "tb.MusicList", MS_TB_MUSIC_LIST)
MS_SQL_SCHEMA(Live, "j_live", "tb.Live", MS_TB_LIVE)

lib::Status User::BeforeCreate() {
  // Any UID set by the caller is overwritten on each create.
  UID = pkgs::id::UUID();
  // A failed hash aborts the create before a token is set, so the plain password is never stored.
  Password = TRY(pkgs::pass::Bcryot().Encode(Password));
  // Only a hashed password gets a token.
  Token = pkgs::id::UUID();
  return {};
}

lib::Status Media::BeforeCreate() {
  UID = pkgs::id::UUID();
  return {};
}

// Each linked table follows the table that owns its link: MediaUser after Media, MusicListData
// after MusicList.
std::vector<const SchemaBase*> Tabs() {
  return {&Option::schema(),    &User::schema(),          &Media::schema(), &MediaUser::schema(),
          &MusicList::schema(), &MusicListData::schema(), &Live::schema()};
}

lib::Result<std::shared_ptr<DB>> NewORM(std::string_view folder, bool dev) {
  auto db = TRY(open_db::NewSqlte(folder, "db.db", dev));
  auto tabs = Tabs();
  // A failed migration returns its error and the opened handle is dropped.
  TRY(AutoMigrate(db, tabs));
  return db;
}

}  // namespace data::library_db
