// What the movie and TV lookups share and nobody else needs.
#pragma once

#include <mutex>
#include <optional>
#include <unordered_set>
#include <string>
#include <string_view>
#include <vector>

#include "data/catalogue_db/catalogue_db.hpp"
#include "data/library_db/library_db.hpp"
#include "service/scrape/search.hpp"
#include "tmdb/records.hpp"

namespace service::scrape {

// The process-wide search lock: one movie, or one show with its seasons and episodes, at a
// time, whether a run or the folder watcher asks.
std::mutex& searchMx();

// Entries a walk writes in one transaction, at most about: whole folders (and seasons) are
// written together until they reach it.
inline constexpr size_t kBatchEntries = 100;

// The w780 address of a TMDB image path; "" for an empty path.
std::string image_source(std::string_view path);

// TMDB's genre names trimmed, the empty ones dropped, joined with ",".
void set_genres(data::catalogue_db::Product& p, const std::vector<tmdb::Genre>& genres);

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

// A season's or an episode's entry as it starts: below its parent, in its library, with its
// title, season name and TMDB id (the entry's own may take their place).
inline data::catalogue_db::Product child_of(const data::catalogue_db::Product& parent) {
  data::catalogue_db::Product p;
  p.ParentID = parent.ID;
  p.MediaID = parent.MediaID;
  p.Title = parent.Title;
  p.SeasonName = parent.SeasonName;
  p.TmdbID = parent.TmdbID;
  return p;
}

// " y:<year>" for a name that holds a year, else "".
std::string year_suffix(std::string_view name);

// A day read from TMDB or an NFO file ("2019-05-01"), as that day's midnight in the host's
// zone, so that the API, which writes dates in that zone, gives the same day back; nothing
// when the text is no day.
std::optional<data::catalogue_db::DateTime> day(std::string_view text);
// The first of January of a year, at midnight in the host's zone.
data::catalogue_db::DateTime new_year_day(int64_t year);

// What a walk met against what the catalogue held for the library: the entries whose key
// the walk did not meet, with every entry below them, except those inside a folder whose
// listing failed (they may well still be there). known holds id, key, path and parent.
std::vector<data::catalogue_db::Product> gone_entries(const std::vector<data::catalogue_db::Product>& known,
                                            const std::unordered_set<std::string>& met,
                                            const std::vector<std::string>& unlisted);

// Downloads again the covers of the met entries whose download failed before; a failure is
// a warn line, as a first download's is.
void retry_covers(const std::vector<data::catalogue_db::Product>& known, const std::unordered_set<std::string>& met);

// Removes what a walk found gone, the failure joined into errs; a library folder that lists
// empty while the catalogue holds entries for it removes nothing (an unmounted disk or
// share looks just like that).
void remove_gone(const data::library_db::Media& library, bool folder_empty, const std::vector<data::catalogue_db::Product>& known,
                 const std::unordered_set<std::string>& met, const std::vector<std::string>& unlisted,
                 std::vector<lib::Error>& errs);

}  // namespace service::scrape
