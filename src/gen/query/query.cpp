/*
 * Builds the typed query objects of the seven library tables from the tb schemas. Each constructor
 * takes its table name from schema(), sets ALL and looks up every column by its schema name with a
 * typed wrapper. It also builds any has-many link on the same source and fills fieldMap with the
 * columns. The clone methods move a table onto another source, rebinding links as well. Use builds
 * a root whose tables all share one source, Query::clone rebuilds one on tx, and Transaction
 * defers to root_transaction.
 */
#include "gen/query/query.hpp"

namespace gen::query {

namespace tb = data::tb;
using lib::sql::column_of;
using lib::sql::switched;
using lib::sql::Int64;
using lib::sql::String;
using lib::sql::Time;

// No links here, so db is moved into the base.
live::live(std::shared_ptr<lib::sql::Source> db) : liveDo(std::move(db)) {
  const auto& s = tb::Live::schema();
  const std::string& t = s.table();
  ALL = lib::sql::Asterisk(t);
  ID = column_of<Int64>(s, t, "id");
  Type = column_of<String>(s, t, "type");
  Name = column_of<String>(s, t, "name");
  URL = column_of<String>(s, t, "url");
  CreatedAt = column_of<Time>(s, t, "created_at");
  UpdatedAt = column_of<Time>(s, t, "updated_at");
  fieldMap = lib::sql::make_field_map({&ID, &Type, &Name, &URL, &CreatedAt, &UpdatedAt});
}

// db is copied, not moved, into mediaDo: the Users link below is built on it afterwards and would
// otherwise get an empty pointer.
media::media(std::shared_ptr<lib::sql::Source> db) : mediaDo(db) {
  const auto& s = tb::Media::schema();
  const std::string& t = s.table();
  ALL = lib::sql::Asterisk(t);
  ID = column_of<Int64>(s, t, "id");
  UID = column_of<String>(s, t, "uid");
  Name = column_of<String>(s, t, "name");
  Type = column_of<String>(s, t, "type");
  Path = column_of<String>(s, t, "path");
  CreatedAt = column_of<Time>(s, t, "created_at");
  UpdatedAt = column_of<Time>(s, t, "updated_at");
  // The link name must equal the has_many name in Media::schema().
  Users = mediaHasManyUsers(db, "Users");
  // Users stays out of fieldMap; only the seven columns are listed.
  fieldMap = lib::sql::make_field_map({&ID, &UID, &Name, &Type, &Path, &CreatedAt, &UpdatedAt});
}

mediaUser::mediaUser(std::shared_ptr<lib::sql::Source> db) : mediaUserDo(std::move(db)) {
  const auto& s = tb::MediaUser::schema();
  const std::string& t = s.table();
  ALL = lib::sql::Asterisk(t);
  ID = column_of<Int64>(s, t, "id");
  MediaID = column_of<Int64>(s, t, "media_id");
  UserID = column_of<Int64>(s, t, "user_id");
  fieldMap = lib::sql::make_field_map({&ID, &MediaID, &UserID});
}

// As with media, db is copied because Musics is built on it afterwards.
musicList::musicList(std::shared_ptr<lib::sql::Source> db) : musicListDo(db) {
  const auto& s = tb::MusicList::schema();
  const std::string& t = s.table();
  ALL = lib::sql::Asterisk(t);
  ID = column_of<Int64>(s, t, "id");
  UserID = column_of<Int64>(s, t, "user_id");
  Name = column_of<String>(s, t, "name");
  CreatedAt = column_of<Time>(s, t, "created_at");
  UpdatedAt = column_of<Time>(s, t, "updated_at");
  Musics = musicListHasManyMusics(db, "Musics");
  fieldMap = lib::sql::make_field_map({&ID, &UserID, &Name, &CreatedAt, &UpdatedAt});
}

musicListData::musicListData(std::shared_ptr<lib::sql::Source> db) : musicListDataDo(std::move(db)) {
  const auto& s = tb::MusicListData::schema();
  const std::string& t = s.table();
  ALL = lib::sql::Asterisk(t);
  ID = column_of<Int64>(s, t, "id");
  MusicID = column_of<Int64>(s, t, "music_id");
  // The member is named PATH but the column is path, as in the schema.
  PATH = column_of<String>(s, t, "path");
  CreatedAt = column_of<Time>(s, t, "created_at");
  UpdatedAt = column_of<Time>(s, t, "updated_at");
  fieldMap = lib::sql::make_field_map({&ID, &MusicID, &PATH, &CreatedAt, &UpdatedAt});
}

option::option(std::shared_ptr<lib::sql::Source> db) : optionDo(std::move(db)) {
  const auto& s = tb::Option::schema();
  const std::string& t = s.table();
  ALL = lib::sql::Asterisk(t);
  ID = column_of<Int64>(s, t, "id");
  OptionKey = column_of<String>(s, t, "option_key");
  OptionValue = column_of<String>(s, t, "option_value");
  CreatedAt = column_of<Time>(s, t, "created_at");
  UpdatedAt = column_of<Time>(s, t, "updated_at");
  fieldMap = lib::sql::make_field_map({&ID, &OptionKey, &OptionValue, &CreatedAt, &UpdatedAt});
}

user::user(std::shared_ptr<lib::sql::Source> db) : userDo(std::move(db)) {
  const auto& s = tb::User::schema();
  const std::string& t = s.table();
  ALL = lib::sql::Asterisk(t);
  ID = column_of<Int64>(s, t, "id");
  UID = column_of<String>(s, t, "uid");
  Name = column_of<String>(s, t, "name");
  Password = column_of<String>(s, t, "password");
  Level = column_of<String>(s, t, "level");
  DisplayName = column_of<String>(s, t, "display_name");
  Token = column_of<String>(s, t, "token");
  CreatedAt = column_of<Time>(s, t, "created_at");
  UpdatedAt = column_of<Time>(s, t, "updated_at");
  // All nine columns, in schema order.
  fieldMap = lib::sql::make_field_map(
      {&ID, &UID, &Name, &Password, &Level, &DisplayName, &Token, &CreatedAt, &UpdatedAt});
}

// Tables without links need only switched to move onto db.
live live::clone(std::shared_ptr<lib::sql::Source> db) const { return switched<live, liveDo>(*this, db); }
media media::clone(std::shared_ptr<lib::sql::Source> db) const {
  media m = switched<media, mediaDo>(*this, db);
  // The link holds a source of its own, so it is rebound separately from the table.
  m.Users = Users.with_source(db);
  return m;
}
mediaUser mediaUser::clone(std::shared_ptr<lib::sql::Source> db) const {
  return switched<mediaUser, mediaUserDo>(*this, db);
}
musicList musicList::clone(std::shared_ptr<lib::sql::Source> db) const {
  musicList m = switched<musicList, musicListDo>(*this, db);
  // Musics is rebound the same way, so the copy's link follows db.
  m.Musics = Musics.with_source(db);
  return m;
}
musicListData musicListData::clone(std::shared_ptr<lib::sql::Source> db) const {
  return switched<musicListData, musicListDataDo>(*this, db);
}
option option::clone(std::shared_ptr<lib::sql::Source> db) const { return switched<option, optionDo>(*this, db); }
user user::clone(std::shared_ptr<lib::sql::Source> db) const { return switched<user, userDo>(*this, db); }

live newLive(std::shared_ptr<lib::sql::Source> db) { return live(std::move(db)); }
media newMedia(std::shared_ptr<lib::sql::Source> db) { return media(std::move(db)); }
mediaUser newMediaUser(std::shared_ptr<lib::sql::Source> db) { return mediaUser(std::move(db)); }
musicList newMusicList(std::shared_ptr<lib::sql::Source> db) { return musicList(std::move(db)); }
musicListData newMusicListData(std::shared_ptr<lib::sql::Source> db) { return musicListData(std::move(db)); }
option newOption(std::shared_ptr<lib::sql::Source> db) { return option(std::move(db)); }
user newUser(std::shared_ptr<lib::sql::Source> db) { return user(std::move(db)); }

// The root's handle and all seven tables use the same db; the building order follows the members.
Query Use(std::shared_ptr<lib::sql::Source> db) {
  Query q;
  q.db = db;
  q.Live = newLive(db);
  q.Media = newMedia(db);
  q.MediaUser = newMediaUser(db);
  q.MusicList = newMusicList(db);
  q.MusicListData = newMusicListData(db);
  q.Option = newOption(db);
  q.User = newUser(db);
  return q;
}

// Replaces the default root Q by assignment.
void SetDefault(std::shared_ptr<lib::sql::Source> db) { Q = Use(std::move(db)); }

// Each table is cloned from this root's object onto tx, rebinding its links too, and q.db is set
// to tx.
Query Query::clone(std::shared_ptr<lib::sql::Source> tx) const {
  Query q;
  q.db = tx;
  q.Live = Live.clone(tx);
  q.Media = Media.clone(tx);
  q.MediaUser = MediaUser.clone(tx);
  q.MusicList = MusicList.clone(tx);
  q.MusicListData = MusicListData.clone(tx);
  q.Option = Option.clone(tx);
  q.User = User.clone(tx);
  return q;
}

// Passes this root, the callback and the caller's location to root_transaction and returns its
// status.
lib::Status Query::Transaction(const std::function<lib::Status(Query& tx)>& fc, std::source_location loc) const {
  return lib::sql::root_transaction(*this, fc, loc);
}

}  // namespace gen::query
