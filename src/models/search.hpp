// Records of the catalogue search, its detail and its filters.
#pragma once

#include "models/enums.hpp"
#include "models/record.hpp"

namespace models {

// Body of the search. The optional members are filters: given (also as "" or 0) or not.
// date is a text (a year); a number there does not decode.
struct RequestSearch {
  std::optional<bool> adult;
  std::optional<std::string> date;
  List<std::string> genres;
  std::optional<std::string> keyword;
  std::optional<std::string> language;
  std::optional<int64_t> limit;
  std::optional<int64_t> mediaId;
  std::optional<int64_t> offset;
  SortKey sort;
  std::optional<bool> success;
  SearchType type;
};
MODELS_RECORD(RequestSearch, (),
              (adult, date, genres, keyword, language, limit, mediaId, offset, sort, success, type))

// One catalogue entry. genres and tags are never filled (always null); voteAverage holds
// the catalogue's single-precision value widened, so a stored 7.3 reads 7.300000190734863.
struct SearchItem {
  std::string cover;
  std::string date;
  int64_t episodeCount = 0;
  std::string episodeName;
  int64_t episodeNumber = 0;
  std::string genreStr;
  List<std::string> genres;
  std::string id;
  int64_t mediaId = 0;
  std::string mediapath;
  std::string overview;
  std::string path;
  std::string playUrl;
  int64_t seasonCount = 0;
  std::string seasonName;
  int64_t seasonNumber = 0;
  std::string tagStr;
  List<std::string> tags;
  std::string title;
  SearchType type;
  double voteAverage = 0;
};
MODELS_RECORD(SearchItem, (),
              (cover, date, episodeCount, episodeName, episodeNumber, genreStr, genres, id, mediaId,
               mediapath, overview, path, playUrl, seasonCount, seasonName, seasonNumber, tagStr,
               tags, title, type, voteAverage))

struct ResponseSearchData {
  List<SearchItem> posts;
  int64_t total = 0;
};
MODELS_RECORD(ResponseSearchData, (), (posts, total))

// A SearchItem with the folder of its path appended last; formatStr is never filled.
struct SearchPostsInfo : SearchItem {
  std::string dirPath;
  std::string formatStr;
};
MODELS_RECORD(SearchPostsInfo, (SearchItem), (dirPath, formatStr))

// One subtitle (also offered with a transcoding session).
struct Subtitle {
  std::string name;
  std::string url;
};
MODELS_RECORD(Subtitle, (), (name, url))

// The detail of one entry; every list the kind of entry leaves unfilled is null.
struct ResponseSearchIDData {
  List<SearchItem> collections;
  List<SearchItem> episodes;
  List<SearchItem> parents;
  std::optional<SearchPostsInfo> posts;
  List<SearchItem> seasons;
  List<Subtitle> subtitles;
};
MODELS_RECORD(ResponseSearchIDData, (), (collections, episodes, parents, posts, seasons, subtitles))

// One filter choice: name and value carry the same text.
struct SearchFilter {
  std::string name;
  std::string value;
};
MODELS_RECORD(SearchFilter, (), (name, value))

struct SearchFilters {
  List<SearchFilter> dates;
  List<SearchFilter> genres;
  List<SearchFilter> languages;
};
MODELS_RECORD(SearchFilters, (), (dates, genres, languages))

#define MODELS_SEARCH_RECORDS(X)                                                           \
  X(RequestSearch) X(ResponseSearchData) X(SearchItem) X(SearchPostsInfo) X(ResponseSearchIDData) \
  X(SearchFilters) X(SearchFilter) X(Subtitle)

}  // namespace models
