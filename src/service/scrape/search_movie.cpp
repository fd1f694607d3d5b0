// Movie libraries: the walk, the lookup of one file and the collection it belongs to; and
// the pieces the TV lookups share (the search lock, the choice by similarity).
#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "gen/mquery/mquery.hpp"
#include "lib/text/datetime.hpp"
#include "lib/text/utf8.hpp"
#include "pkgs/file/file.hpp"
#include "pkgs/loger/loger.hpp"
#include "pkgs/tmdber/tmdber.hpp"
#include "service/scrape/filter.hpp"
#include "service/scrape/gv.hpp"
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
  return path.empty() ? std::string() : pkgs::tmdber::Tmdb.Cover(path);
}

void set_genres(Product& p, const std::vector<tmdb::Genre>& genres) {
  for (const auto& g : genres) {
    const std::string_view name = lib::text::TrimSpace(g.name);
    if (name.empty()) continue;
    data::md::ProductGenre pg;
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

// A known movie stops here; only a collection it names that is missing is looked up again
// (the library where it was first met may have been deleted, and the collection with it).
void known_movie(int64_t library_id, const std::optional<int64_t>& collection_id) {
  if (collection_id && *collection_id > 0) (void)searchCollection(library_id, *collection_id);
}

lib::Status movie_lookup(int64_t library_id, const std::string& video) {
  const std::string key = genMovieGV(library_id, video);
  if (auto known = Query(key)) {
    known_movie(library_id, known->CollectionID);
    return {};
  }
  if (const auto [nfo, exists] = MovieFilenameNfo(video); exists) {
    if (auto written = searchNfoMovie(key, nfo, video, library_id)) {
      if (written->CollectionID && *written->CollectionID > 0)
        (void)searchCollection(library_id, *written->CollectionID);
      return {};
    }
  }
  return searchTmdbMovie(pkgs::file::RemoveExt(video), key, video, library_id);
}

// The library's movies already in the catalogue, by key, with their collections. A run holds
// the library's lock, so none of them goes away while it walks; a failed read gives none,
// and each file is then looked for on its own.
std::unordered_map<std::string, std::optional<int64_t>> known_movies(int64_t library_id) {
  std::unordered_map<std::string, std::optional<int64_t>> out;
  const auto& t = gen::mquery::ProductTable;
  auto rows = t.Select(t.GV, t.CollectionID).Where(t.MediaID.Eq(library_id), t.Type.Eq(std::string(kTypeMovie))).Find();
  if (!rows) return out;
  for (auto& p : *rows) out.emplace(std::move(p.GV), p.CollectionID);
  return out;
}

}  // namespace

lib::Status readMovie(const data::tb::Media& library) {
  std::vector<lib::Error> errs;
  std::vector<pkgs::file::DirEntry> videos;
  auto add = [&](lib::Result<std::vector<pkgs::file::DirEntry>> listed) {
    if (!listed) {
      errs.push_back(listed.error());
      return;
    }
    for (auto& v : *listed) videos.push_back(std::move(v));
  };
  add(pkgs::file::ReadVideo(library.Path));
  if (auto dirs = pkgs::file::ReadDir(library.Path)) {
    for (const auto& d : *dirs) add(pkgs::file::ReadVideo(d.AbsPATH));
  } else {
    errs.push_back(dirs.error());
  }
  // Most files of a library are known after its first run: one read finds them all.
  const auto known = known_movies(library.ID);
  for (const auto& v : videos) {
    pkgs::loger::Default()->info("削刮电影: " + v.AbsPATH);
    if (auto k = known.find(genMovieGV(library.ID, v.AbsPATH)); k != known.end()) {
      std::lock_guard lock(searchMx());
      known_movie(library.ID, k->second);
      continue;
    }
    if (auto st = searchMovie(library.ID, v.AbsPATH); !st) errs.push_back(st.error());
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
  const auto& t = pkgs::tmdber::Tmdb;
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
    p.ReleaseDate = modified(video);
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
  p.ReleaseDate = lib::text::DateTime::ParseDate(m.release_date);
  TRY(Insert(p));
  if (p.CollectionID) (void)searchCollection(library_id, *p.CollectionID);
  return {};
}

lib::Status searchCollection(int64_t library_id, int64_t collection_id) {
  const std::string key = genCollectionGV(collection_id);
  if (Query(key)) return {};
  const tmdb::CollectionDetails c = TRY(pkgs::tmdber::Tmdb.GetCollection(collection_id));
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
