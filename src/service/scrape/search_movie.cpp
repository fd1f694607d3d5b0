// Movie libraries: the walk, the lookup of one file and the collection it belongs to; and
// the pieces the TV lookups share (the search lock, the choice by similarity).
#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gen/catalogue_query/catalogue_query.hpp"
#include "lib/text/datetime.hpp"
#include "lib/text/path.hpp"
#include "lib/text/utf8.hpp"
#include "pkgs/file/file.hpp"
#include "pkgs/log/log.hpp"
#include "pkgs/tmdb_access/tmdb_access.hpp"
#include "service/scrape/filter.hpp"
#include "service/scrape/catalogue_keys.hpp"
#include "service/scrape/search.hpp"
#include "service/scrape/search_shared.hpp"
#include "service/scrape/store.hpp"

namespace service::scrape {

std::mutex& searchMx() {
  static std::mutex mx;
  return mx;
}

std::string image_source(std::string_view path) {
  // An empty path would name the bare size address, which is no image.
  return path.empty() ? std::string() : pkgs::tmdb_access::Tmdb.Cover(path);
}

void set_genres(Product& p, const std::vector<tmdb::Genre>& genres) {
  for (const auto& g : genres) {
    const std::string_view name = lib::text::TrimSpace(g.name);
    if (name.empty()) continue;
    data::catalogue_db::ProductGenre pg;
    pg.Name = std::string(name);
    if (!p.Genres.empty()) p.GenreStr += ",";
    p.GenreStr += pg.Name;
    p.Genres.push_back(std::move(pg));
  }
}

std::string year_suffix(std::string_view name) {
  auto year = GetFilenameDataYear(name);
  return year && *year > 0 ? " y:" + std::to_string(*year) : std::string();
}

std::optional<lib::text::DateTime> day(std::string_view text) {
  auto d = lib::text::DateTime::ParseDate(text);
  if (!d) return d;
  const auto f = d->fields();
  lib::text::DateTime::Fields local;
  local.year = f.year;
  local.month = f.month;
  local.day = f.day;
  // The zone's offset at that midnight: guessed from the same wall clock in UTC, then
  // checked once more for a day whose offset differs a few hours later or earlier.
  int32_t off = lib::text::DateTime::FromFields(local, 0).Local().Offset();
  auto t = lib::text::DateTime::FromFields(local, off);
  if (const int32_t again = t.Local().Offset(); again != off) t = lib::text::DateTime::FromFields(local, again);
  return t;
}

lib::text::DateTime new_year_day(int64_t year) {
  return *day((year < 1000 ? std::string(4 - std::to_string(year).size(), '0') : std::string()) + std::to_string(year) +
              "-01-01");
}

std::vector<Product> gone_entries(const std::vector<Product>& known, const std::unordered_set<std::string>& met,
                                  const std::vector<std::string>& unlisted) {
  auto inside_unlisted = [&](const std::string& path) {
    for (const auto& f : unlisted)
      if (path == f || (path.size() > f.size() && path.starts_with(f) && path[f.size()] == '/')) return true;
    return false;
  };
  std::unordered_set<int64_t> gone;
  for (const auto& p : known)
    if (!met.contains(p.GV) && !inside_unlisted(p.Path)) gone.insert(p.ID);
  // Children of what goes go with it, wherever their paths point.
  for (bool more = true; more;) {
    more = false;
    for (const auto& p : known) {
      if (p.ParentID && gone.contains(*p.ParentID) && gone.insert(p.ID).second) more = true;
    }
  }
  std::vector<Product> out;
  for (const auto& p : known)
    if (gone.contains(p.ID)) out.push_back(p);
  return out;
}

void remove_gone(const data::library_db::Media& library, bool folder_empty, const std::vector<Product>& known,
                 const std::unordered_set<std::string>& met, const std::vector<std::string>& unlisted,
                 std::vector<lib::Error>& errs) {
  const auto gone = gone_entries(known, met, unlisted);
  if (gone.empty()) return;
  if (folder_empty) {
    pkgs::log::SysLogger()->warn("library folder is empty: its catalogue entries are kept",
                                   {{"media", std::to_string(library.ID)}, {"path", library.Path}});
    return;
  }
  if (auto st = Remove(gone); !st) errs.push_back(lib::Error("remove entries of " + library.Path + ": " + st.error().msg));
}

void retry_covers(const std::vector<Product>& known, const std::unordered_set<std::string>& met) {
  for (const auto& p : known) {
    if (!met.contains(p.GV) || !CoverToRetry(p)) continue;
    if (auto st = RetryCover(p); !st) pkgs::log::SysLogger()->warn(st.error().msg);
  }
}

bool Similarity::better_than(const Similarity& o) const {
  // 1 - d/m > 1 - d'/m'  <=>  d*m' < d'*m, with two empty texts as 0/1.
  const __int128 m = longest == 0 ? 1 : longest;
  const __int128 om = o.longest == 0 ? 1 : o.longest;
  return static_cast<__int128>(distance) * om < static_cast<__int128>(o.distance) * m;
}

double Similarity::value() const {
  return longest == 0 ? 1.0 : 1.0 - static_cast<double>(distance) / static_cast<double>(longest);
}

Similarity similarity(std::string_view a, std::string_view b) {
  auto runes = [](std::string_view s) {
    std::vector<char32_t> out;
    while (!s.empty()) {
      const auto r = lib::text::decode_rune(s);
      out.push_back(r.r);
      s.remove_prefix(r.width);
    }
    return out;
  };
  const std::vector<char32_t> x = runes(a), y = runes(b);
  std::vector<int64_t> prev(y.size() + 1), cur(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) prev[j] = static_cast<int64_t>(j);
  for (size_t i = 1; i <= x.size(); ++i) {
    cur[0] = static_cast<int64_t>(i);
    for (size_t j = 1; j <= y.size(); ++j) {
      const int64_t sub = prev[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    std::swap(prev, cur);
  }
  return Similarity{prev[y.size()], static_cast<int64_t>(std::max(x.size(), y.size()))};
}

namespace {

// The modification time of the video in the local zone (links followed), else now.
lib::text::DateTime modified(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return lib::text::DateTime::Now();
  return lib::text::DateTime::FromUnix(st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec)).Local();
}

// A movie's collection: its failure leaves the movie as written, and the next run that meets
// the movie tries again.
void collection(int64_t library_id, int64_t id) {
  if (auto st = searchCollection(library_id, id); !st)
    pkgs::log::SysLogger()->warn("searchCollection", {{"collection", std::to_string(id)}, pkgs::log::bad(st.error())});
}

// A known movie stops here; only a collection it names that is missing is looked up again
// (the library where it was first met may have been deleted, and the collection with it).
void known_movie(int64_t library_id, const std::optional<int64_t>& collection_id) {
  if (collection_id && *collection_id > 0) collection(library_id, *collection_id);
}

// absent: the caller knows the file has no entry (a walk read them all), so the catalogue
// is not asked again.
lib::Status movie_lookup(int64_t library_id, const std::string& video, bool absent = false) {
  const std::string key = genMovieGV(library_id, video);
  if (auto known = absent ? lib::Result<Product>(lib::fail("record not found")) : Query(key)) {
    known_movie(library_id, known->CollectionID);
    return {};
  }
  if (const auto [nfo, exists] = MovieFilenameNfo(video); exists) {
    if (auto written = searchNfoMovie(key, nfo, video, library_id)) {
      if (written->CollectionID && *written->CollectionID > 0) collection(library_id, *written->CollectionID);
      return {};
    }
  }
  return searchTmdbMovie(pkgs::file::RemoveExt(video), key, video, library_id);
}

// The library's movies already in the catalogue: one read, before the walk. A run holds the
// library's lock, so the catalogue does not change under it but by the walk's own writes. A
// failed read gives none: each file is then looked for on its own, and nothing is removed.
std::vector<Product> known_movies(int64_t library_id, bool& read) {
  const auto& t = gen::catalogue_query::ProductTable;
  auto rows = t.Select(t.ID, t.GV, t.Path, t.ParentID, t.CollectionID, t.Pic, t.Cover)
                  .Where(t.MediaID.Eq(library_id), t.Type.Eq(std::string(kTypeMovie)))
                  .Find();
  read = rows.has_value();
  if (!rows) return {};
  return std::move(*rows);
}

}  // namespace

lib::Status readMovie(const data::library_db::Media& library) {
  std::vector<lib::Error> errs;
  std::vector<pkgs::file::DirEntry> videos;
  std::vector<std::string> unlisted;  // folders whose entries may still be there
  bool folder_empty = true;
  auto add = [&](const std::string& folder, lib::Result<std::vector<pkgs::file::DirEntry>> listed) {
    if (!listed) {
      errs.push_back(listed.error());
      unlisted.push_back(folder);
      return;
    }
    for (auto& v : *listed) videos.push_back(std::move(v));
  };
  add(library.Path, pkgs::file::ReadVideo(library.Path));
  if (auto dirs = pkgs::file::ReadDir(library.Path)) {
    folder_empty = dirs->empty() && videos.empty();
    for (const auto& d : *dirs) add(d.AbsPATH, pkgs::file::ReadVideo(d.AbsPATH));
  } else {
    errs.push_back(dirs.error());
    unlisted.push_back(library.Path);
  }
  // Most files of a library are known after its first run: one read finds them all, and
  // what it holds that the walk does not meet is gone from the folder.
  bool read_known = false;
  const auto known = known_movies(library.ID, read_known);
  std::unordered_map<std::string, const Product*> by_key;
  for (const auto& p : known) by_key.emplace(p.GV, &p);
  std::unordered_set<std::string> met;
  // New entries are written a few folders at a time, each folder whole.
  WriteBatch batch;
  std::string folder;
  auto flush = [&] {
    if (auto st = batch.Flush(); !st) errs.push_back(st.error());
  };
  for (const auto& v : videos) {
    if (const std::string f = lib::text::Dir(v.AbsPATH); f != folder) {
      if (batch.size() >= kBatchEntries) flush();
      folder = f;
    }
    pkgs::log::Default()->info("削刮电影: " + v.AbsPATH);
    const std::string key = genMovieGV(library.ID, v.AbsPATH);
    met.insert(key);
    if (auto k = by_key.find(key); k != by_key.end()) {
      std::lock_guard lock(searchMx());
      known_movie(library.ID, k->second->CollectionID);
      continue;
    }
    std::lock_guard lock(searchMx());
    // Read before the walk: when that read failed, every file is asked for on its own.
    if (auto st = movie_lookup(library.ID, v.AbsPATH, read_known); !st) errs.push_back(st.error());
  }
  flush();
  {
    std::lock_guard lock(searchMx());
    retry_covers(known, met);
    remove_gone(library, folder_empty, known, met, unlisted, errs);
  }
  if (auto joined = lib::join_errors(errs)) return lib::fail(*joined);
  return {};
}

lib::Status searchMovie(int64_t library_id, const std::string& video) {
  std::lock_guard lock(searchMx());
  return movie_lookup(library_id, video);
}

lib::Status searchTmdbMovie(std::string_view name, const std::string& key, const std::string& video,
                            int64_t library_id) {
  const auto& t = pkgs::tmdb_access::Tmdb;
  std::string text(lib::text::TrimSpace(RemoveMovieName(name)));
  if (text.empty()) text = std::string(name);
  const std::string suffix = year_suffix(name);
  const int64_t year = suffix.empty() ? 0 : GetFilenameDataYear(name).value_or(0);

  auto found = t.SearchMovie(text + suffix);
  if (!found) {
    found = t.SearchMovie(text);
  } else if (!suffix.empty() && found->results && found->results->empty()) {
    // A year read from a name can be no year at all ("1080p"): try the text alone.
    found = t.SearchMovie(text);
  }
  if (!found) return lib::fail(found.error());
  if (!found->results) return lib::fail("search tv is resp is null");
  const auto& results = *found->results;

  if (results.empty()) {
    Product p;
    p.GV = key;
    p.MediaID = library_id;
    p.Path = video;
    p.Title = text;
    p.Type = kTypeMovie;
    // The year of the name where it has one: the file's time tells when it was copied.
    p.ReleaseDate = year > 0 ? new_year_day(year) : modified(video);
    p.Success = false;
    return Insert(p);
  }

  const tmdb::MovieResult* chosen = nullptr;
  if (year > 0) {
    for (const auto& r : results) {
      auto d = lib::text::DateTime::ParseDate(r.release_date);
      if (d && d->Year() == year) {
        chosen = &r;
        break;
      }
    }
  }
  if (chosen == nullptr) chosen = &best_match(results, text, [](const tmdb::MovieResult& r) { return r.title; });

  const tmdb::MovieDetails m = TRY(t.GetMovie(chosen->id));
  Product p;
  p.GV = key;
  p.MediaID = library_id;
  p.Title = m.title;
  p.Overview = m.overview;
  p.Path = video;
  p.TmdbID = m.id;
  if (m.belongs_to_collection && m.belongs_to_collection->id > 0) p.CollectionID = m.belongs_to_collection->id;
  p.Type = kTypeMovie;
  p.Cover = image_source(m.poster_path);
  p.VoteAverage = m.vote_average;
  p.Popularity = m.popularity;
  set_genres(p, m.genres);
  p.Language = m.original_language;
  p.Adult = m.adult;
  p.Success = true;
  p.ReleaseDate = day(m.release_date);
  TRY(Insert(p));
  if (p.CollectionID) collection(library_id, *p.CollectionID);
  return {};
}

lib::Status searchCollection(int64_t library_id, int64_t collection_id) {
  const std::string key = genCollectionGV(collection_id);
  if (Query(key)) return {};
  const tmdb::CollectionDetails c = TRY(pkgs::tmdb_access::Tmdb.GetCollection(collection_id));
  Product p;
  p.GV = key;
  p.MediaID = library_id;
  p.Title = c.name;
  p.Overview = c.overview;
  p.TmdbID = c.id;
  p.Type = kTypeCollection;
  p.Cover = image_source(c.poster_path);
  p.Success = true;
  return Insert(p);
}

}  // namespace service::scrape
