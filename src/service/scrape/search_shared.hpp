// What the movie and TV lookups share and nobody else needs.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "data/md/md.hpp"
#include "service/scrape/search.hpp"
#include "tmdb/records.hpp"

namespace service::scrape {

// The process-wide search lock: one movie, or one show with its seasons and episodes, at a
// time, whether a run or the folder watcher asks.
std::mutex& searchMx();

// The w780 address of a TMDB image path; "" for an empty path.
std::string image_source(std::string_view path);

// TMDB's genre names trimmed, the empty ones dropped, joined with ",".
void set_genres(data::md::Product& p, const std::vector<tmdb::Genre>& genres);

// The result whose name is most like the text: the highest similarity, the earliest among
// equals (so TMDB's first when nothing is alike). results is not empty.
template <class R, class Name>
const R& best_match(const std::vector<R>& results, std::string_view text, Name name) {
  const R* chosen = &results.front();
  Similarity best = similarity(text, name(*chosen));
  for (const auto& r : results) {
    const Similarity s = similarity(text, name(r));
    if (s.better_than(best)) {
      chosen = &r;
      best = s;
    }
  }
  return *chosen;
}

// " y:<year>" for a name that holds a year, else "".
std::string year_suffix(std::string_view name);

}  // namespace service::scrape
