// What the movie and TV lookups share and nobody else needs.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "data/md/md.hpp"
#include "tmdb/records.hpp"

namespace service::scrape {

// The process-wide search lock: one movie, or one show with its seasons and episodes, at a
// time, whether a run or the folder watcher asks.
std::mutex& searchMx();

// The w780 address of a TMDB image path; "" for an empty path.
std::string image_source(std::string_view path);

// TMDB's genre names trimmed, the empty ones dropped, joined with ",".
void set_genres(data::md::Product& p, const std::vector<tmdb::Genre>& genres);

// " y:<year>" for a name that holds a year, else "".
std::string year_suffix(std::string_view name);

}  // namespace service::scrape
