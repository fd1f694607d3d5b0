#include "gen/library_query/library_query.hpp"

namespace gen::library_query {

live newLive(std::shared_ptr<lib::sql::Source> db) { return live(std::move(db)); }
media newMedia(std::shared_ptr<lib::sql::Source> db) { return media(std::move(db)); }
mediaUser newMediaUser(std::shared_ptr<lib::sql::Source> db) { return mediaUser(std::move(db)); }
musicList newMusicList(std::shared_ptr<lib::sql::Source> db) { return musicList(std::move(db)); }
musicListData newMusicListData(std::shared_ptr<lib::sql::Source> db) { return musicListData(std::move(db)); }
option newOption(std::shared_ptr<lib::sql::Source> db) { return option(std::move(db)); }
user newUser(std::shared_ptr<lib::sql::Source> db) { return user(std::move(db)); }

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

void SetDefault(std::shared_ptr<lib::sql::Source> db) { Q = Use(std::move(db)); }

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

lib::Status Query::Transaction(const std::function<lib::Status(Query& tx)>& fc, std::source_location loc) const {
  return lib::sql::root_transaction(*this, fc, loc);
}

}  // namespace gen::library_query
