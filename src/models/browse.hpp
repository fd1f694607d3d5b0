// Records of movie, TV and manga folder browsing.
#pragma once

#include "models/record.hpp"

namespace models {

// One folder of a movie library.
struct MovieListItem {
  std::string cover;
  std::string path;
  std::string title;
};
MODELS_RECORD(MovieListItem, (), (cover, path, title))

// One movie library: its root first, then its sub-folders.
struct MovieList {
  int64_t id = 0;
  List<MovieListItem> movies;
  std::string name;
};
MODELS_RECORD(MovieList, (), (id, movies, name))

struct ResponseMoviesData {
  List<MovieList> items;
};
MODELS_RECORD(ResponseMoviesData, (), (items))

struct RequestMovieID {
  std::string path;
};
MODELS_RECORD(RequestMovieID, (), (path))

// One video file (also the item of SeasonList).
struct MovieItem {
  std::string name;
  std::string path;
  std::string url;
};
MODELS_RECORD(MovieItem, (), (name, path, url))

// One movie folder; subtitles and time are never filled.
struct MovieInfo {
  std::string cover;
  List<MovieItem> movies;
  std::string name;
  List<MovieItem> subtitles;
  std::string time;
  std::string title;
};
MODELS_RECORD(MovieInfo, (), (cover, movies, name, subtitles, time, title))

struct TvListItem {
  std::string cover;
  std::string path;
  std::string title;
};
MODELS_RECORD(TvListItem, (), (cover, path, title))

struct TvList {
  int64_t id = 0;
  std::string name;
  List<TvListItem> tvs;
};
MODELS_RECORD(TvList, (), (id, name, tvs))

struct ResponseTvsData {
  List<TvList> items;
};
MODELS_RECORD(ResponseTvsData, (), (items))

struct RequestTvID {
  std::string path;
};
MODELS_RECORD(RequestTvID, (), (path))

// The video files of one folder of a show.
struct SeasonList {
  List<MovieItem> items;
  std::string title;
};
MODELS_RECORD(SeasonList, (), (items, title))

// One show folder; time is never filled.
struct TvInfo {
  std::string cover;
  std::string name;
  List<SeasonList> seasons;
  std::string time;
  std::string title;
};
MODELS_RECORD(TvInfo, (), (cover, name, seasons, time, title))

struct MangaListItem {
  std::string cover;
  std::string name;
  std::string path;
};
MODELS_RECORD(MangaListItem, (), (cover, name, path))

// One manga library; its name travels under "title".
struct MangaList {
  int64_t id = 0;
  List<MangaListItem> items;
  std::string title;
};
MODELS_RECORD(MangaList, (), (id, items, title))

struct ResponseMangasData {
  List<MangaList> items;
};
MODELS_RECORD(ResponseMangasData, (), (items))

struct RequestMangaID {
  std::string path;
};
MODELS_RECORD(RequestMangaID, (), (path))

struct MangaItem {
  std::string name;
  std::string path;
};
MODELS_RECORD(MangaItem, (), (name, path))

// One manga folder; time is never filled.
struct MangaInfo {
  std::string cover;
  List<MangaItem> items;
  std::string name;
  std::string time;
  std::string title;
};
MODELS_RECORD(MangaInfo, (), (cover, items, name, time, title))

#define MODELS_BROWSE_RECORDS(X)                                                            \
  X(ResponseMoviesData) X(MovieList) X(MovieListItem) X(RequestMovieID) X(MovieInfo)         \
  X(MovieItem) X(ResponseTvsData) X(TvList) X(TvListItem) X(RequestTvID) X(TvInfo)          \
  X(SeasonList) X(ResponseMangasData) X(MangaList) X(MangaListItem) X(RequestMangaID)       \
  X(MangaInfo) X(MangaItem)

}  // namespace models
