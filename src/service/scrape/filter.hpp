// What the indexer reads from a name before it asks anyone: the search text and year of a
// movie, the season and episode numbers, whether a show folder is worth a search, and what a
// path below a TV library is. Pure functions over text; file names need not be UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/error/error.hpp"

namespace service::scrape {

// True for the reserved folder names and for names of at most two ASCII letters, digits or
// underscores: such a show folder is not searched.
bool FilterKeyword(std::string_view name);

// The leftmost four digits from 1000 to 2999 in the name that stand as a number of their own
// and are no resolution (not the 1080 of "1080p" or "1920x1080", not in "12019"). "not
// found" when the whole name is a year, "not found date" when none.
lib::Result<int64_t> GetFilenameDataYear(std::string_view name);

// The search text of a movie from its file name without extension: trimmed, every [group],
// (group) and 【group】 at either end removed, dots as blanks, cut before the first word that
// is a year (also "(2019)") or "copy" and, after the first word, before a resolution or a
// source or codec tag ("1080p", "BluRay", "x264-GROUP"), one trailing "的副本" removed. A
// name that is a year stays.
std::string RemoveMovieName(std::string_view name);

// The search name of a show folder: its whole last element, dots as blanks, runs of blanks
// as one, trimmed ('Mr. Robot' is 'Mr Robot', 'Breaking.Bad' is 'Breaking Bad').
std::string ShowSearchName(std::string_view show_folder);

// The season number of a season folder: the whole name as a number, else what follows a
// "Season" prefix; the number conversion's error otherwise.
lib::Result<int64_t> RemoveSeasonName(std::string_view name);

// The episode number of an episode file name without extension: the whole name as a
// number, else the digits after the E of a leading SxxEyy; "not found EpisodeNumber".
lib::Result<int64_t> RemoveEpisodeName(std::string_view name);

// The name is "Season" (s or S; an optional blank, dot or "|") followed by digits only.
bool IsSeasonName(std::string_view name);

// The number of pieces of the cleaned path between slashes ("/Show" counts 2).
int64_t splitPath(std::string_view path);

// Tests on a path relative to the library folder, beginning with "/".
bool IsTv(std::string_view path);           // "/Show"
bool IsSeasonPath(std::string_view path);   // "/Show/Season 2"
bool IsEpisodeName(std::string_view name);  // an episode number of 0 or more, extension ignored
bool IsEpisodePath(std::string_view path);  // "/Show/Season 2/S02E03.mkv"

// "tv", "season", "episode" or "" for a path below the library folder (the text after the
// folder's first occurrence in the path).
std::string IsPathType(std::string_view library_folder, std::string_view path);

}  // namespace service::scrape
