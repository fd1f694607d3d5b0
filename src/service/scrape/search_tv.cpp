// TV libraries: the walk of the show folders, one show with its season folders and their
// episode files, and the watcher's entry points for one season or one episode. Only a
// show's own failures reach the walk; a season's or an episode's are dropped, and the next
// run tries that item again.
//
// A walk reads the library's entries once, before it starts: the lookups below it find
// known shows, seasons and episodes in that copy instead of asking the catalogue for each
// item, and what the walk did not meet is removed at its end. Known seasons have their
// episode files gone through on every walk, so episodes added to them (and those a killed
// process never got to) are found; known files cost nothing.
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gen/catalogue_query/catalogue_query.hpp"
#include "lib/text/datetime.hpp"
#include "lib/text/path.hpp"
#include "pkgs/file/file.hpp"
#include "pkgs/log/log.hpp"
#include "pkgs/tmdb_access/tmdb_access.hpp"
#include "service/scrape/filter.hpp"
#include "service/scrape/catalogue_keys.hpp"
#include "service/scrape/search.hpp"
#include "service/scrape/search_shared.hpp"
#include "service/scrape/store.hpp"

namespace service::scrape {
namespace {

using lib::text::DateTime;

// The walk in progress on this thread: the library's entries as read at its start (and as
// written since), the keys it met, and the folders it could not list.
struct Walk {
  std::vector<Product> entries;
  std::unordered_map<std::string, Product> known;
  std::unordered_set<std::string> met;
  std::vector<std::string> unlisted;
};
thread_local Walk* walking = nullptr;

// The entry under a key: from the walk's copy during a walk, else from the catalogue.
std::optional<Product> known_entry(const std::string& key) {
  if (walking != nullptr) {
    walking->met.insert(key);
    auto it = walking->known.find(key);
    if (it == walking->known.end()) return std::nullopt;
    return it->second;
  }
  auto q = Query(key);
  if (!q) return std::nullopt;
  return std::move(*q);
}

// A new entry, so that the walk's copy knows it as the catalogue does.
void written(const Product& p) {
  if (walking == nullptr) return;
  walking->met.insert(p.GV);
  walking->known[p.GV] = p;
}

void unlisted(const std::string& folder) {
  if (walking != nullptr) walking->unlisted.push_back(folder);
}

lib::Status show_lookup(int64_t library_id, const std::string& show_folder) {
  const std::string key = genTvGV(library_id, show_folder);
  if (auto known = known_entry(key)) return searchTvSeasons(*known);
  if (const auto [nfo, exists] = TvFilenameNfo(show_folder); exists) {
    if (auto written_show = searchNfoTv(library_id, show_folder, key, nfo)) {
      written(*written_show);
      if (searchTvSeasons(*written_show)) return {};
    }
  }
  return searchTmdbdTv(library_id, show_folder, key);
}

std::vector<Product> library_entries(int64_t library_id) {
  const auto& t = gen::catalogue_query::ProductTable;
  auto rows = t.Where(t.MediaID.Eq(library_id),
                      t.Type.In({std::string(kTypeTv), std::string(kTypeSeason), std::string(kTypeEpisode)}))
                  .Find();
  if (!rows) return {};
  return std::move(*rows);
}

}  // namespace

lib::Status readTv(const data::library_db::Media& library) {
  const auto shows = TRY(pkgs::file::ReadDir(library.Path));
  Walk walk;
  walk.entries = library_entries(library.ID);
  for (const auto& p : walk.entries) walk.known.emplace(p.GV, p);
  std::vector<lib::Error> errs;
  walking = &walk;
  struct Done {
    ~Done() { walking = nullptr; }
  } done;
  for (const auto& s : shows) {
    pkgs::log::Default()->info("削刮剧集: " + s.AbsPATH);
    if (auto st = searchTv(library.ID, s.AbsPATH); !st) errs.push_back(st.error());
  }
  {
    std::lock_guard lock(searchMx());
    retry_covers(walk.entries, walk.met);
    remove_gone(library, shows.empty(), walk.entries, walk.met, walk.unlisted, errs);
  }
  if (auto joined = lib::join_errors(errs)) return lib::fail(*joined);
  return {};
}

lib::Status searchTv(int64_t library_id, const std::string& show_folder) {
  std::lock_guard lock(searchMx());
  return show_lookup(library_id, show_folder);
}

lib::Status searchTmdbdTv(int64_t library_id, const std::string& show_folder, const std::string& key) {
  const auto& t = pkgs::tmdb_access::Tmdb;
  const std::string name = ShowSearchName(show_folder);
  if (FilterKeyword(name)) return {};
  auto found = t.SearchTV(name + year_suffix(name));
  if (!found) found = t.SearchTV(name);
  if (!found) return lib::fail(found.error());
  if (!found->results) return lib::fail("search tv is resp is null");
  const auto& results = *found->results;

  Product p;
  p.GV = key;
  p.MediaID = library_id;
  p.Path = show_folder;
  p.Type = kTypeTv;
  if (results.empty()) {
    p.Title = name;
    // The year of the name where it has one, else the day the show was first met.
    const int64_t year = GetFilenameDataYear(name).value_or(0);
    p.ReleaseDate = year > 0 ? new_year_day(year) : DateTime::Now();
    p.Success = false;
    TRY(Insert(p));
    written(p);
    return searchTvSeasons(p);
  }

  const auto& chosen = best_match(results, name, [](const tmdb::TVShowResult& r) { return r.name; });
  const tmdb::TVDetails d = TRY(t.GetTv(chosen.id));
  p.TmdbID = d.id;
  p.Title = d.name;
  p.Overview = d.overview;
  p.Cover = image_source(d.poster_path);
  p.SeasonCount = static_cast<int64_t>(d.seasons.size());
  p.VoteAverage = d.vote_average;
  p.Popularity = d.popularity;
  p.Language = d.original_language;
  p.Adult = d.adult;
  set_genres(p, d.genres);
  p.ReleaseDate = day(d.first_air_date);
  p.Success = true;
  TRY(Insert(p));
  written(p);
  return searchTvSeasons(p);
}

lib::Status searchTvSeasons(const Product& show) {
  auto folders = pkgs::file::ReadDir(show.Path);
  if (!folders) {
    unlisted(show.Path);
    return lib::fail(folders.error());
  }
  for (const auto& f : *folders) {
    auto number = RemoveSeasonName(f.Name());
    if (!number) continue;
    // A season's failure does not end the show's: the next run tries the season again.
    if (auto st = searchTvSeason(show, f.AbsPATH, *number, true); !st)
      pkgs::log::SysLogger()->warn("searchTvSeason", {{"path", f.AbsPATH}, pkgs::log::bad(st.error())});
  }
  return {};
}

lib::Status searchTvSeason(const Product& show, const std::string& season_folder, int64_t number,
                           bool scan_episodes) {
  const std::string key = genSeasonGV(show.MediaID, season_folder);
  if (auto known = known_entry(key)) {
    if (!scan_episodes) return {};
    return searchTvEpisodes(*known);
  }
  if (const auto [nfo, exists] = SeasonFilenameNfo(season_folder); exists) {
    if (auto season = searchNfoSeason(show, key, season_folder, nfo)) {
      written(*season);
      if (!scan_episodes || searchTvEpisodes(*season)) return {};
    }
  }
  return searchTmdbSeason(show, key, season_folder, number, scan_episodes);
}

lib::Status searchTmdbSeason(const Product& show, const std::string& key, const std::string& season_folder,
                             int64_t number, bool scan_episodes) {
  Product p = child_of(show);
  p.GV = key;
  p.Path = season_folder;
  p.Type = kTypeSeason;
  if (show.TmdbID == 0) {
    // A show TMDB does not know: the season as its folder names it.
    p.SeasonName = lib::text::Base(season_folder);
    p.SeasonNumber = number;
    p.Success = false;
  } else {
    const tmdb::TVSeasonDetails d = TRY(pkgs::tmdb_access::Tmdb.GetTvSeason(show.TmdbID, number));
    p.Overview = d.overview;
    p.Cover = image_source(d.poster_path);
    p.SeasonName = d.name;
    p.SeasonNumber = d.season_number;
    p.EpisodeCount = static_cast<int64_t>(d.episodes.size());
    p.ReleaseDate = day(d.air_date);
    p.Success = true;
  }
  TRY(Insert(p));
  written(p);
  if (scan_episodes) return searchTvEpisodes(p);
  return {};
}

lib::Status searchTvEpisodes(const Product& season) {
  auto files = pkgs::file::ReadVideo(season.Path);
  if (!files) {
    unlisted(season.Path);
    return lib::fail(files.error());
  }
  // The season's new episodes are written together.
  WriteBatch batch;
  for (const auto& f : *files) {
    auto number = RemoveEpisodeName(pkgs::file::RemoveExt(f.Filename()));
    if (!number) continue;
    if (auto st = searchTvEpisode(season, *number, f.AbsPATH); !st)
      pkgs::log::SysLogger()->warn("searchTvEpisode", {{"path", f.AbsPATH}, pkgs::log::bad(st.error())});
  }
  return batch.Flush();
}

lib::Status searchTvEpisode(const Product& season, int64_t number, const std::string& file) {
  const std::string key = genEpisodeGV(season.MediaID, file);
  if (known_entry(key)) return {};
  if (const auto [nfo, exists] = EpisodeFilenameNfo(file); exists) {
    if (auto episode = searchNfoEpisode(season, key, file, nfo)) {
      written(*episode);
      return {};
    }
  }
  return searchTmdbEpisode(season, number, key, file);
}

lib::Status searchTmdbEpisode(const Product& season, int64_t number, const std::string& key, const std::string& file) {
  Product p = child_of(season);
  p.GV = key;
  p.Path = file;
  p.Type = kTypeEpisode;
  if (season.TmdbID == 0) {
    // A season of a show TMDB does not know: the episode as its file names it.
    p.EpisodeName = pkgs::file::RemoveExt(lib::text::Base(file));
    p.EpisodeNumber = number;
    p.Success = false;
  } else {
    const tmdb::TVEpisodeDetails d =
        TRY(pkgs::tmdb_access::Tmdb.GetTvEpisodes(season.TmdbID, season.SeasonNumber, number));
    p.Overview = d.overview;
    p.Cover = image_source(d.still_path);
    p.EpisodeName = d.name;
    p.EpisodeNumber = d.episode_number;
    p.ReleaseDate = day(d.air_date);
    p.Success = true;
  }
  TRY(Insert(p));
  written(p);
  return {};
}

lib::Status searchTvSeasonNumber(int64_t library_id, const std::string& show_folder, const std::string& season_folder,
                                 int64_t number) {
  const Product show = TRY(Query(genTvGV(library_id, show_folder)));
  return searchTvSeason(show, season_folder, number, true);
}

lib::Status searchTvEpisodeNumber(int64_t library_id, const std::string& season_folder, const std::string& file,
                                  int64_t number) {
  const Product season = TRY(Query(genSeasonGV(library_id, season_folder)));
  return searchTvEpisode(season, number, file);
}

}  // namespace service::scrape
