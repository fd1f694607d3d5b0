// The indexer's lookups: a movie library's walk and the lookup of one movie file (with its
// collection), a TV library's walk and the lookup of one show with its seasons and episodes,
// and the folder watcher's entry points for one season or one episode. Each item comes from
// its NFO file when one reads, else from the best TMDB match, else from its name alone, and
// is written through Insert. Entries once written are never updated here.
//
// Locks: searchMovie and searchTv take the process-wide search lock for their whole length
// (a show with all its seasons and episodes); everything they call runs inside it. The
// watcher's season and episode entry points take no lock of their own: their caller holds
// the library's lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "data/catalogue_db/catalogue_db.hpp"
#include "data/library_db/library_db.hpp"
#include "lib/error/error.hpp"
#include "pkgs/nfo/nfo.hpp"

namespace service::scrape {

using data::catalogue_db::Product;

// ---------------------------------------------------------------- walks and entry points

// The video files directly in the library folder, then those directly in each sub-folder;
// every file's failure (and every listing's) joined, the walk going on.
lib::Status readMovie(const data::library_db::Media& library);
// One movie file, under the search lock. A file already in the catalogue is left alone.
lib::Status searchMovie(int64_t library_id, const std::string& video);

// The show folders of the library folder; a listing failure ends the walk at once, a show's
// failure is joined and the walk goes on.
lib::Status readTv(const data::library_db::Media& library);
// One show folder with its seasons and episodes, under the search lock. A known show is not
// looked up again, but its season folders are.
lib::Status searchTv(int64_t library_id, const std::string& show_folder);

// A season folder that appeared under a known show: the season and its episodes (also when
// the season is known already). "record not found" without the show.
lib::Status searchTvSeasonNumber(int64_t library_id, const std::string& show_folder, const std::string& season_folder,
                                 int64_t number);
// An episode file that appeared in a known season; "record not found" without the season.
lib::Status searchTvEpisodeNumber(int64_t library_id, const std::string& season_folder, const std::string& file,
                                  int64_t number);

// ---------------------------------------------------------------- the steps below them

lib::Status searchTmdbMovie(std::string_view name, const std::string& key, const std::string& video,
                            int64_t library_id);
// A collection is written once, for every library: under the library where it is first met.
lib::Status searchCollection(int64_t library_id, int64_t collection_id);

lib::Status searchTmdbdTv(int64_t library_id, const std::string& show_folder, const std::string& key);
lib::Status searchTvSeasons(const Product& show);
// A known season has its episode files gone through when scan_episodes is set; a season of
// a show without a TMDB id (and without a season.nfo that reads) is made from its folder.
lib::Status searchTvSeason(const Product& show, const std::string& season_folder, int64_t number,
                           bool scan_episodes);
lib::Status searchTmdbSeason(const Product& show, const std::string& key, const std::string& season_folder,
                             int64_t number, bool scan_episodes);
lib::Status searchTvEpisodes(const Product& season);
lib::Status searchTvEpisode(const Product& season, int64_t number, const std::string& file);
lib::Status searchTmdbEpisode(const Product& season, int64_t number, const std::string& key, const std::string& file);

// How alike two texts are, for choosing among search results: 1 - d/m, d the Levenshtein
// distance over code points (each invalid byte one U+FFFD) and m the longer length; two
// empty texts are alike. Kept as the exact fraction so that equal scores compare equal.
struct Similarity {
  int64_t distance = 0;
  int64_t longest = 0;
  // Strictly more alike than o.
  bool better_than(const Similarity& o) const;
  double value() const;
};
Similarity similarity(std::string_view a, std::string_view b);

// ---------------------------------------------------------------- NFO files

// Where each kind's NFO file is, and whether anything of that name exists (links followed).
std::pair<std::string, bool> MovieFilenameNfo(const std::string& video);
std::pair<std::string, bool> EpisodeFilenameNfo(const std::string& video);
std::pair<std::string, bool> TvFilenameNfo(const std::string& show_folder);
std::pair<std::string, bool> SeasonFilenameNfo(const std::string& season_folder);

// Each decodes the file (the Jellyfin layout, then the Kodi one; "not found nfo data" when
// neither reads), builds the entry and writes it; the written entry comes back.
lib::Result<Product> searchNfoMovie(const std::string& key, const std::string& nfo, const std::string& video,
                                    int64_t library_id);
lib::Result<Product> searchNfoTv(int64_t library_id, const std::string& show_folder, const std::string& key,
                                 const std::string& nfo);
lib::Result<Product> searchNfoSeason(const Product& show, const std::string& key, const std::string& season_folder,
                                     const std::string& nfo);
lib::Result<Product> searchNfoEpisode(const Product& season, const std::string& key, const std::string& video,
                                      const std::string& nfo);

// The entries the NFO records give, before the write (Cover holds the image source).
Product nfoMovieEntry(const pkgs::nfo::JellyfinMovie& m);
Product nfoMovieEntry(const pkgs::nfo::KodiMovie& m);
Product nfoTvEntry(const pkgs::nfo::JellyfinTvshow& m);
Product nfoTvEntry(const pkgs::nfo::KodiTVShow& m);
Product nfoSeasonEntry(const Product& show, const pkgs::nfo::JellyfinSeason& m);
Product nfoSeasonEntry(const Product& show, const pkgs::nfo::KodiTVShow& m);
Product nfoEpisodeEntry(const Product& season, const pkgs::nfo::JellyfinEpisodedetails& m);
Product nfoEpisodeEntry(const Product& season, const pkgs::nfo::KodiEpisodedetails& m);

}  // namespace service::scrape
