// TV libraries: the walk of the show folders, one show with its season folders and their
// episode files, and the watcher's entry points for one season or one episode. Only a
// show's own failures reach the walk; a season's or an episode's are dropped, and the next
// run tries that item again.
//
// A known season is passed over with its episode files, so a season whose episode scan a
// killed process cut off would keep only the episodes written before the kill. The scan is
// therefore marked in the library database (the option "seasonScan:<key>") from before the
// season's entry is written until its episode files have all been gone through; a known
// season still marked has its scan finished by the next lookup that meets it. Files added to
// a season whose scan finished stay for the folder watcher.
#include <mutex>
#include <vector>

#include "lib/text/datetime.hpp"
#include "pkgs/file/file.hpp"
#include "pkgs/loger/loger.hpp"
#include "pkgs/tmdber/tmdber.hpp"
#include "service/dao/options.hpp"
#include "service/scrape/filter.hpp"
#include "service/scrape/gv.hpp"
#include "service/scrape/search.hpp"
#include "service/scrape/search_shared.hpp"
#include "service/scrape/store.hpp"

namespace service::scrape {
namespace {

std::string scan_option(const std::string& season_key) { return "seasonScan:" + season_key; }

// A mark that cannot be read or written leaves the lookup as it would be without marks.
bool scan_cut_off(const std::string& season_key) { return dao::QueryOption(scan_option(season_key)).has_value(); }
void scan_begins(const std::string& season_key) { (void)dao::UpdateOption(scan_option(season_key), "1"); }
void scan_ends(const std::string& season_key) { (void)dao::DeleteOption(scan_option(season_key)); }

using lib::text::DateTime;

lib::Status show_lookup(int64_t library_id, const std::string& show_folder) {
  const std::string key = genTvGV(library_id, show_folder);
  if (auto known = Query(key)) return searchTvSeasons(*known);
  if (const auto [nfo, exists] = TvFilenameNfo(show_folder); exists) {
    if (auto written = searchNfoTv(library_id, show_folder, key, nfo))
      if (searchTvSeasons(*written)) return {};
  }
  return searchTmdbdTv(library_id, show_folder, key);
}

}  // namespace

lib::Status readTv(const data::tb::Media& library) {
  const auto shows = TRY(pkgs::file::ReadDir(library.Path));
  std::vector<lib::Error> errs;
  for (const auto& s : shows) {
    pkgs::loger::Default()->info("削刮剧集: " + s.AbsPATH);
    if (auto st = searchTv(library.ID, s.AbsPATH); !st) errs.push_back(st.error());
  }
  if (auto joined = lib::join_errors(errs)) return lib::fail(*joined);
  return {};
}

lib::Status searchTv(int64_t library_id, const std::string& show_folder) {
  std::lock_guard lock(searchMx());
  return show_lookup(library_id, show_folder);
}

lib::Status searchTmdbdTv(int64_t library_id, const std::string& show_folder, const std::string& key) {
  const auto& t = pkgs::tmdber::Tmdb;
  const std::string name = pkgs::file::RemoveExt(show_folder);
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
    p.ReleaseDate = DateTime::Now();
    p.Success = false;
    TRY(Insert(p));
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
  p.ReleaseDate = DateTime::ParseDate(d.first_air_date);
  p.Success = true;
  TRY(Insert(p));
  return searchTvSeasons(p);
}

lib::Status searchTvSeasons(const Product& show) {
  const auto folders = TRY(pkgs::file::ReadDir(show.Path));
  for (const auto& f : folders) {
    auto number = RemoveSeasonName(f.Name());
    if (!number) continue;
    (void)searchTvSeason(show, f.AbsPATH, *number, true);
  }
  return {};
}

lib::Status searchTvSeason(const Product& show, const std::string& season_folder, int64_t number,
                           bool scan_episodes, bool known_too) {
  const std::string key = genSeasonGV(show.MediaID, season_folder);
  if (auto known = Query(key)) {
    if (!scan_episodes) return {};
    const bool cut_off = scan_cut_off(key);
    if (!known_too && !cut_off) return {};
    auto st = searchTvEpisodes(*known);
    if (cut_off) scan_ends(key);
    return st;
  }
  if (scan_episodes) scan_begins(key);
  const auto looked_up = [&]() -> lib::Status {
    if (const auto [nfo, exists] = SeasonFilenameNfo(season_folder); exists) {
      if (auto written = searchNfoSeason(show, key, season_folder, nfo))
        if (!scan_episodes || searchTvEpisodes(*written)) return {};
    }
    return searchTmdbSeason(show, key, season_folder, number, scan_episodes);
  }();
  if (scan_episodes) scan_ends(key);
  return looked_up;
}

lib::Status searchTmdbSeason(const Product& show, const std::string& key, const std::string& season_folder,
                             int64_t number, bool scan_episodes) {
  if (show.TmdbID == 0) return lib::fail("not found tmdbid to tv");
  const tmdb::TVSeasonDetails d = TRY(pkgs::tmdber::Tmdb.GetTvSeason(show.TmdbID, number));
  Product p;
  p.ParentID = show.ID;
  p.GV = key;
  p.MediaID = show.MediaID;
  p.TmdbID = show.TmdbID;
  p.Title = show.Title;
  p.Overview = d.overview;
  p.Path = season_folder;
  p.Type = kTypeSeason;
  p.Cover = image_source(d.poster_path);
  p.SeasonName = d.name;
  p.SeasonNumber = d.season_number;
  p.EpisodeCount = static_cast<int64_t>(d.episodes.size());
  p.ReleaseDate = DateTime::ParseDate(d.air_date);
  p.Success = true;
  TRY(Insert(p));
  if (scan_episodes) return searchTvEpisodes(p);
  return {};
}

lib::Status searchTvEpisodes(const Product& season) {
  const auto files = TRY(pkgs::file::ReadVideo(season.Path));
  for (const auto& f : files) {
    auto number = RemoveEpisodeName(pkgs::file::RemoveExt(f.Filename()));
    if (!number) continue;
    (void)searchTvEpisode(season, *number, f.AbsPATH);
  }
  return {};
}

lib::Status searchTvEpisode(const Product& season, int64_t number, const std::string& file) {
  const std::string key = genEpisodeGV(season.MediaID, file);
  if (Query(key)) return {};
  if (const auto [nfo, exists] = EpisodeFilenameNfo(file); exists) {
    if (searchNfoEpisode(season, key, file, nfo)) return {};
  }
  return searchTmdbEpisode(season, number, key, file);
}

lib::Status searchTmdbEpisode(const Product& season, int64_t number, const std::string& key, const std::string& file) {
  const tmdb::TVEpisodeDetails d = TRY(pkgs::tmdber::Tmdb.GetTvEpisodes(season.TmdbID, season.SeasonNumber, number));
  Product p;
  p.ParentID = season.ID;
  p.GV = key;
  p.MediaID = season.MediaID;
  p.TmdbID = season.TmdbID;
  p.Title = season.Title;
  p.SeasonName = season.SeasonName;
  p.Overview = d.overview;
  p.Path = file;
  p.Type = kTypeEpisode;
  p.Cover = image_source(d.still_path);
  p.EpisodeName = d.name;
  p.EpisodeNumber = d.episode_number;
  p.ReleaseDate = DateTime::ParseDate(d.air_date);
  p.Success = true;
  return Insert(p);
}

lib::Status searchTvSeasonNumber(int64_t library_id, const std::string& show_folder, const std::string& season_folder,
                                 int64_t number) {
  const Product show = TRY(Query(genTvGV(library_id, show_folder)));
  if (show.TmdbID == 0) return lib::fail("not found");
  return searchTvSeason(show, season_folder, number, true, true);
}

lib::Status searchTvEpisodeNumber(int64_t library_id, const std::string& season_folder, const std::string& file,
                                  int64_t number) {
  const Product season = TRY(Query(genSeasonGV(library_id, season_folder)));
  if (season.TmdbID == 0) return lib::fail("not found");
  return searchTvEpisode(season, number, file);
}

}  // namespace service::scrape
