/*
 * Maps the library records onto db.db and opens it. Each schema() builds its Schema once in a
 * function-local static and returns that object afterwards. User and Media also have BeforeCreate
 * hooks that fill generated fields. NewORM opens db.db and runs AutoMigrate on the seven schemas
 * from Tabs.
 */
#include "data/tb/tb.hpp"

#include "data/orm/orm.hpp"
#include "lib/sql/migrate.hpp"
#include "pkgs/id/id.hpp"
#include "pkgs/pass/pass.hpp"

namespace data::tb {

using namespace lib::sql;

const Schema<Option>& Option::schema() {
  static const Schema<Option> s("j_option", "tb.Option", [](auto& t) {
    t.column("id", &Option::ID, PrimaryKey);
    t.column("option_key", &Option::OptionKey, Unique);
    t.column("option_value", &Option::OptionValue, LongText);
    t.column("created_at", &Option::CreatedAt, Index);
    t.column("updated_at", &Option::UpdatedAt, Index);
  });
  return s;
}

const Schema<User>& User::schema() {
  static const Schema<User> s("j_user", "tb.User", [](auto& t) {
    t.column("id", &User::ID, PrimaryKey);
    // uid and name both carry Unique, while password and token are plain columns.
    t.column("uid", &User::UID, Unique);
    t.column("name", &User::Name, Unique);
    t.column("password", &User::Password);
    t.column("level", &User::Level, Index);
    t.column("display_name", &User::DisplayName);
    t.column("token", &User::Token);
    t.column("created_at", &User::CreatedAt, Index);
    t.column("updated_at", &User::UpdatedAt, Index);
  });
  return s;
}

const Schema<MediaUser>& MediaUser::schema() {
  static const Schema<MediaUser> s("j_media_user", "tb.MediaUser", [](auto& t) {
    t.column("id", &MediaUser::ID, PrimaryKey);
    t.column("media_id", &MediaUser::MediaID, Index);
    t.column("user_id", &MediaUser::UserID, Index);
  });
  return s;
}

const Schema<Media>& Media::schema() {
  static const Schema<Media> s("j_media", "tb.Media", [](auto& t) {
    t.column("id", &Media::ID, PrimaryKey);
    t.column("uid", &Media::UID, Unique);
    t.column("name", &Media::Name);
    t.column("type", &Media::Type, Index);
    t.column("path", &Media::Path);
    t.column("created_at", &Media::CreatedAt, Index);
    t.column("updated_at", &Media::UpdatedAt, Index);
    // Users is filled from j_media_user rows whose media_id equals this library's id.
    t.has_many("Users", &Media::Users, "media_id");
  });
  return s;
}

const Schema<MusicListData>& MusicListData::schema() {
  static const Schema<MusicListData> s("j_music_list_data", "tb.MusicListData", [](auto& t) {
    t.column("id", &MusicListData::ID, PrimaryKey);
    t.column("music_id", &MusicListData::MusicID, Index);
    t.column("path", &MusicListData::PATH);
    t.column("created_at", &MusicListData::CreatedAt, Index);
    t.column("updated_at", &MusicListData::UpdatedAt, Index);
  });
  return s;
}

const Schema<MusicList>& MusicList::schema() {
  static const Schema<MusicList> s("j_music_list", "tb.MusicList", [](auto& t) {
    t.column("id", &MusicList::ID, PrimaryKey);
    t.column("user_id", &MusicList::UserID, Index);
    t.column("name", &MusicList::Name);
    t.column("created_at", &MusicList::CreatedAt, Index);
    t.column("updated_at", &MusicList::UpdatedAt, Index);
    // The link key is music_id, which on MusicListData holds the play list's id, not a track's.
    t.has_many("Musics", &MusicList::Musics, "music_id");
  });
  return s;
}

const Schema<Live>& Live::schema() {
  static const Schema<Live> s("j_live", "tb.Live", [](auto& t) {
    t.column("id", &Live::ID, PrimaryKey);
    t.column("type", &Live::Type, Index);
    t.column("name", &Live::Name);
    t.column("url", &Live::URL);
    t.column("created_at", &Live::CreatedAt, Index);
    t.column("updated_at", &Live::UpdatedAt, Index);
  });
  return s;
}

lib::Status User::BeforeCreate() {
  // Every create overwrites UID with a new UUID, so a UID set by the caller is discarded.
  UID = pkgs::id::UUID();
  // If encoding fails, TRY returns the error at once. Password and Token are then left as they
  // were, but UID is already new.
  Password = TRY(pkgs::pass::Bcryot().Encode(Password));
  // Only a hashed password gets a token.
  Token = pkgs::id::UUID();
  return {};
}

lib::Status Media::BeforeCreate() {
  // As for User, any UID passed in is replaced by a fresh UUID.
  UID = pkgs::id::UUID();
  return {};
}

// The list order is the migration order; each link table (MediaUser, MusicListData) comes after
// the table its rows point at.
std::vector<const SchemaBase*> Tabs() {
  return {&Option::schema(),    &User::schema(),          &Media::schema(), &MediaUser::schema(),
          &MusicList::schema(), &MusicListData::schema(), &Live::schema()};
}

lib::Result<std::shared_ptr<DB>> NewORM(std::string_view folder, bool dev) {
  // db.db is opened in the folder and migrated before the handle is returned; either failure
  // returns through TRY.
  auto db = TRY(orm::NewSqlte(folder, "db.db", dev));
  auto tabs = Tabs();
  TRY(AutoMigrate(db, tabs));
  return db;
}

}  // namespace data::tb
