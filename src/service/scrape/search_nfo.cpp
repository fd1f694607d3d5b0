// The NFO road: where each NFO file lies, and the entry each record gives.
#include <cmath>

#include "lib/text/datetime.hpp"
#include "lib/text/path.hpp"
#include "lib/text/strconv.hpp"
#include "pkgs/file/file.hpp"
#include "service/scrape/catalogue_keys.hpp"
#include "service/scrape/search.hpp"
#include "service/scrape/search_shared.hpp"
#include "service/scrape/store.hpp"

namespace service::scrape {
namespace {

using lib::text::DateTime;

// The whole text as a decimal integer, 0 when it does not read (blanks around it included).
int64_t integer(std::string_view s) { return lib::text::ParseInt(s).value_or(0); }

// The whole text as a 32-bit number; 0 when it does not read or is no finite number.
float number(std::string_view s) {
  const float f = lib::text::ParseFloat32(s).value_or(0);
  return std::isfinite(f) ? f : 0;
}

// A Kodi number as stored: narrowed to 32 bits, where a finite double may become infinite.
float narrowed(double d) {
  const float f = static_cast<float>(d);
  return std::isfinite(f) ? f : 0;
}

std::optional<DateTime> date(std::string_view s) { return day(s); }

// Genres as written: neither trimmed nor dropped when empty.
void genres(Product& p, const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    data::catalogue_db::ProductGenre g;
    g.Name = names[i];
    p.Genres.push_back(std::move(g));
    if (i > 0) p.GenreStr += ",";
    p.GenreStr += names[i];
  }
}

// The first uniqueid of type "tmdb" that reads as an integer.
int64_t kodi_tmdb_id(const std::vector<pkgs::nfo::UniqueId>& ids) {
  for (const auto& u : ids) {
    if (u.type != "tmdb") continue;
    if (auto v = lib::text::ParseInt(u.Text)) return *v;
  }
  return 0;
}

std::optional<std::string> kodi_poster(const std::vector<pkgs::nfo::Thumb>& thumbs) {
  for (const auto& t : thumbs)
    if (t.aspect == "poster") return t.Text;
  return std::nullopt;
}

float kodi_rating(const pkgs::nfo::Ratings& r) {
  for (const auto& x : r.rating)
    if (x.name == "trakt") return narrowed(x.value);
  return 0;
}

std::string with_nfo_ext(const std::string& video) {
  const size_t slash = video.rfind('/');
  const size_t dot = video.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return video.substr(0, dot) + ".nfo";
  return video + ".nfo";
}

std::pair<std::string, bool> found(std::string path) {
  const bool exists = pkgs::file::IsExist(path);
  return {std::move(path), exists};
}

// The Jellyfin record, else the Kodi one, else "not found nfo data"; a read failure too.
template <class Jellyfin, class Kodi, class Build>
lib::Result<Product> read_entry(const std::string& nfo, Build build) {
  auto doc = pkgs::nfo::ReadNfo(nfo);
  if (!doc) return lib::fail("not found nfo data");
  if (auto j = pkgs::nfo::DecodeNfoT<Jellyfin>(*doc)) return build(*j);
  if (auto k = pkgs::nfo::DecodeNfoT<Kodi>(*doc)) return build(*k);
  return lib::fail("not found nfo data");
}

// The plot and poster of a Jellyfin record (its day is in one member or another).
template <class Rec>
void jellyfin_text(Product& p, const Rec& m) {
  p.Overview = m.plot;
  p.Cover = m.art.poster;
}

// The plot, poster and day of a Kodi record.
template <class Rec>
void kodi_text(Product& p, const Rec& m) {
  p.Overview = m.plot;
  p.Cover = kodi_poster(m.thumb).value_or("");
  p.ReleaseDate = date(m.premiered);
}

// A Kodi season or episode names its own TMDB id where it has one, else keeps its parent's.
template <class Rec>
void kodi_own_id(Product& p, const Rec& m) {
  if (const int64_t id = kodi_tmdb_id(m.uniqueid); id != 0) p.TmdbID = id;
}

// What a movie and a show take alike from a Jellyfin record.
template <class Rec>
Product jellyfin_title(const Rec& m) {
  Product p;
  p.Title = m.title;
  p.TmdbID = integer(m.tmdbid);
  p.VoteAverage = number(m.rating);
  genres(p, m.genre);
  jellyfin_text(p, m);
  p.ReleaseDate = date(m.premiered);
  return p;
}

// What a movie and a show take alike from a Kodi record.
template <class Rec>
Product kodi_title(const Rec& m) {
  Product p;
  p.Title = m.title;
  p.TmdbID = kodi_tmdb_id(m.uniqueid);
  p.VoteAverage = kodi_rating(m.ratings);
  genres(p, m.genre);
  kodi_text(p, m);
  return p;
}

// A read entry at its key, path and type, written to the catalogue.
lib::Result<Product> stored(Product p, const std::string& key, const std::string& path, std::string_view type) {
  p.GV = key;
  p.Path = path;
  p.Type = std::string(type);
  p.Success = true;
  TRY(Insert(p));
  return p;
}

}  // namespace

std::pair<std::string, bool> MovieFilenameNfo(const std::string& video) { return found(with_nfo_ext(video)); }
std::pair<std::string, bool> EpisodeFilenameNfo(const std::string& video) { return found(with_nfo_ext(video)); }
std::pair<std::string, bool> TvFilenameNfo(const std::string& show_folder) {
  return found(lib::text::Join(show_folder, "tvshow.nfo"));
}
std::pair<std::string, bool> SeasonFilenameNfo(const std::string& season_folder) {
  return found(lib::text::Join(season_folder, "season.nfo"));
}

Product nfoMovieEntry(const pkgs::nfo::JellyfinMovie& m) {
  Product p = jellyfin_title(m);
  if (auto c = lib::text::ParseInt(m.collectionnumber)) p.CollectionID = *c;
  return p;
}

Product nfoMovieEntry(const pkgs::nfo::KodiMovie& m) {
  Product p = kodi_title(m);
  if (p.Cover.empty() && !m.thumb.empty()) p.Cover = m.thumb.front().Text;
  return p;
}

Product nfoTvEntry(const pkgs::nfo::JellyfinTvshow& m) {
  Product p = jellyfin_title(m);
  p.SeasonCount = integer(m.season);
  return p;
}

Product nfoTvEntry(const pkgs::nfo::KodiTVShow& m) {
  Product p = kodi_title(m);
  p.SeasonCount = m.season;
  return p;
}

Product nfoSeasonEntry(const Product& show, const pkgs::nfo::JellyfinSeason& m) {
  Product p = child_of(show);
  p.SeasonName = m.title;
  p.SeasonNumber = integer(m.seasonnumber);
  jellyfin_text(p, m);
  p.ReleaseDate = date(m.premiered);
  return p;
}

Product nfoSeasonEntry(const Product& show, const pkgs::nfo::KodiTVShow& m) {
  Product p = child_of(show);
  kodi_own_id(p, m);
  p.SeasonName = m.namedseason.Text;
  p.SeasonNumber = m.namedseason.number;
  p.EpisodeCount = m.episode;
  kodi_text(p, m);
  return p;
}

Product nfoEpisodeEntry(const Product& season, const pkgs::nfo::JellyfinEpisodedetails& m) {
  Product p = child_of(season);
  p.EpisodeName = m.title;
  p.EpisodeNumber = integer(m.episode);
  jellyfin_text(p, m);
  p.ReleaseDate = date(m.dateadded);
  return p;
}

Product nfoEpisodeEntry(const Product& season, const pkgs::nfo::KodiEpisodedetails& m) {
  Product p = child_of(season);
  kodi_own_id(p, m);
  p.EpisodeName = m.title;
  p.EpisodeNumber = m.episode;
  kodi_text(p, m);
  return p;
}

lib::Result<Product> searchNfoMovie(const std::string& key, const std::string& nfo, const std::string& video,
                                    int64_t library_id) {
  Product p = TRY(read_entry<pkgs::nfo::JellyfinMovie, pkgs::nfo::KodiMovie>(
      nfo, [](const auto& rec) { return nfoMovieEntry(rec); }));
  p.MediaID = library_id;
  return stored(std::move(p), key, video, kTypeMovie);
}

lib::Result<Product> searchNfoTv(int64_t library_id, const std::string& show_folder, const std::string& key,
                                 const std::string& nfo) {
  Product p = TRY(read_entry<pkgs::nfo::JellyfinTvshow, pkgs::nfo::KodiTVShow>(
      nfo, [](const auto& rec) { return nfoTvEntry(rec); }));
  p.MediaID = library_id;
  return stored(std::move(p), key, show_folder, kTypeTv);
}

lib::Result<Product> searchNfoSeason(const Product& show, const std::string& key, const std::string& season_folder,
                                     const std::string& nfo) {
  Product p = TRY(read_entry<pkgs::nfo::JellyfinSeason, pkgs::nfo::KodiTVShow>(
      nfo, [&](const auto& rec) { return nfoSeasonEntry(show, rec); }));
  return stored(std::move(p), key, season_folder, kTypeSeason);
}

lib::Result<Product> searchNfoEpisode(const Product& season, const std::string& key, const std::string& video,
                                      const std::string& nfo) {
  Product p = TRY(read_entry<pkgs::nfo::JellyfinEpisodedetails, pkgs::nfo::KodiEpisodedetails>(
      nfo, [&](const auto& rec) { return nfoEpisodeEntry(season, rec); }));
  return stored(std::move(p), key, video, kTypeEpisode);
}

}  // namespace service::scrape
