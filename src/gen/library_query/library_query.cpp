/*
 * Builds each library table object on a given data source. Each factory takes the shared pointer
 * by value and moves it into the constructor, so no extra reference is kept.
 */
#include "gen/library_query/library_query.hpp"

namespace gen::library_query {

live newLive(std::shared_ptr<lib::sql::Source> db) { return live(std::move(db)); }
media newMedia(std::shared_ptr<lib::sql::Source> db) { return media(std::move(db)); }
mediaUser newMediaUser(std::shared_ptr<lib::sql::Source> db) { return mediaUser(std::move(db)); }
musicList newMusicList(std::shared_ptr<lib::sql::Source> db) { return musicList(std::move(db)); }
musicListData newMusicListData(std::shared_ptr<lib::sql::Source> db) { return musicListData(std::move(db)); }
option newOption(std::shared_ptr<lib::sql::Source> db) { return option(std::move(db)); }
user newUser(std::shared_ptr<lib::sql::Source> db) { return user(std::move(db)); }

}  // namespace gen::library_query
