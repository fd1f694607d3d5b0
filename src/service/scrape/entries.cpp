// The catalogue functions the indexer calls.
#include "service/scrape/indexer.hpp"
#include "service/scrape/search.hpp"
#include "service/scrape/store.hpp"

namespace service::scrape {

// Each hook set here is a lambda that passes its arguments unchanged to the free function of the
// same name and returns its result.
Entries DefaultEntries() {
  Entries e;
  // The indexer's search calls readTv or readMovie through these hooks, picked by the library's
  // Type; other types are not read.
  e.readMovie = [](const data::library_db::Media& m) { return readMovie(m); };
  e.readTv = [](const data::library_db::Media& m) { return readTv(m); };
  e.searchMovie = [](int64_t id, const std::string& p) { return searchMovie(id, p); };
  e.searchTv = [](int64_t id, const std::string& p) { return searchTv(id, p); };
  e.searchTvSeasonNumber = [](int64_t id, const std::string& show, const std::string& season, int64_t n) {
    return searchTvSeasonNumber(id, show, season, n);
  };
  e.searchTvEpisodeNumber = [](int64_t id, const std::string& season, const std::string& file, int64_t n) {
    return searchTvEpisodeNumber(id, season, file, n);
  };
  // Entries are removed by their catalogue key (GV), the key's children too, or by library id and
  // folder.
  e.Delete = [](std::string_view key) { return Delete(key); };
  e.DeleteWithChildren = [](std::string_view key) { return DeleteWithChildren(key); };
  e.DeleteMoviesIn = [](int64_t id, const std::string& folder) { return DeleteMoviesIn(id, folder); };
  return e;
}

}  // namespace service::scrape
