// The keys (GV) of catalogue entries: a short id of the entry's kind, its library and the
// FNV-1a hash of its absolute path, so a scan and a folder event that meet the same file make
// the same key. A collection's key names its TMDB id instead, and no library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace service::scrape {

// The kind numbers in a key.
enum class Kind : uint64_t { Movie = 1, Tv = 2, Season = 3, Episode = 4, Collection = 5 };

// The Type word of each kind in the catalogue.
inline constexpr std::string_view kTypeMovie = "movie";
inline constexpr std::string_view kTypeTv = "tv";
inline constexpr std::string_view kTypeSeason = "season";
inline constexpr std::string_view kTypeEpisode = "episode";
inline constexpr std::string_view kTypeCollection = "collection";

// An encoder failure (unreachable with the process encoder) leaves the key empty.
std::string genMovieGV(int64_t media_id, std::string_view path);
std::string genTvGV(int64_t media_id, std::string_view path);
std::string genSeasonGV(int64_t media_id, std::string_view path);
std::string genEpisodeGV(int64_t media_id, std::string_view path);
std::string genCollectionGV(int64_t collection_id);

}  // namespace service::scrape
