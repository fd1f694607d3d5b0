// The answers of the TMDB API v3 calls, holding only the keys something reads. The member
// names are the JSON keys; every other key of an answer (credits, images, page counts) is
// skipped by the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "lib/json/forms.hpp"

namespace tmdb {

using lib::json::List;

// An element whose content is never read; a list of them is only counted.
struct Counted {};
BOOST_DESCRIBE_STRUCT(Counted, (), ())

struct Genre {
  std::string name;
};
BOOST_DESCRIBE_STRUCT(Genre, (), (name))

struct Image {
  std::string file_path;
};
BOOST_DESCRIBE_STRUCT(Image, (), (file_path))

struct MovieResult {
  int64_t id = 0;
  std::string title;
  std::string release_date;  // "YYYY-MM-DD" or empty
};
BOOST_DESCRIBE_STRUCT(MovieResult, (), (id, title, release_date))

// A search's result list: absent when the answer had no "results" (or null), which is not
// the same as an empty list.
struct SearchMoviesResults {
  List<MovieResult> results;
};
BOOST_DESCRIBE_STRUCT(SearchMoviesResults, (), (results))

struct SearchMovies : SearchMoviesResults {};
BOOST_DESCRIBE_STRUCT(SearchMovies, (SearchMoviesResults), ())

struct TVShowResult {
  int64_t id = 0;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(TVShowResult, (), (id, name))

struct SearchTVShowsResults {
  List<TVShowResult> results;
};
BOOST_DESCRIBE_STRUCT(SearchTVShowsResults, (), (results))

struct SearchTVShows : SearchTVShowsResults {};
BOOST_DESCRIBE_STRUCT(SearchTVShows, (SearchTVShowsResults), ())

struct CollectionRef {
  int64_t id = 0;
};
BOOST_DESCRIBE_STRUCT(CollectionRef, (), (id))

struct MovieDetails {
  int64_t id = 0;
  std::string title;
  std::string overview;
  std::string poster_path;
  std::string release_date;
  std::string original_language;
  float vote_average = 0;
  float popularity = 0;
  bool adult = false;
  std::vector<Genre> genres;
  std::optional<CollectionRef> belongs_to_collection;  // absent or null: in no collection
};
BOOST_DESCRIBE_STRUCT(MovieDetails, (),
                      (id, title, overview, poster_path, release_date, original_language, vote_average,
                       popularity, adult, genres, belongs_to_collection))

struct TVDetails {
  int64_t id = 0;
  std::string name;
  std::string overview;
  std::string poster_path;
  std::string first_air_date;
  std::string original_language;
  float vote_average = 0;
  float popularity = 0;
  bool adult = false;
  std::vector<Genre> genres;
  std::vector<Counted> seasons;
};
BOOST_DESCRIBE_STRUCT(TVDetails, (),
                      (id, name, overview, poster_path, first_air_date, original_language, vote_average,
                       popularity, adult, genres, seasons))

struct TVSeasonDetails {
  std::string name;
  std::string overview;
  std::string poster_path;
  std::string air_date;
  int64_t season_number = 0;
  std::vector<Counted> episodes;
};
BOOST_DESCRIBE_STRUCT(TVSeasonDetails, (), (name, overview, poster_path, air_date, season_number, episodes))

struct TVEpisodeDetails {
  std::string name;
  std::string overview;
  std::string still_path;
  std::string air_date;
  int64_t episode_number = 0;
};
BOOST_DESCRIBE_STRUCT(TVEpisodeDetails, (), (name, overview, still_path, air_date, episode_number))

struct CollectionDetails {
  int64_t id = 0;
  std::string name;
  std::string overview;
  std::string poster_path;
};
BOOST_DESCRIBE_STRUCT(CollectionDetails, (), (id, name, overview, poster_path))

struct Posters {
  std::vector<Image> posters;
};
BOOST_DESCRIBE_STRUCT(Posters, (), (posters))

struct MovieImages : Posters {};
BOOST_DESCRIBE_STRUCT(MovieImages, (Posters), ())
struct TVImages : Posters {};
BOOST_DESCRIBE_STRUCT(TVImages, (Posters), ())
struct TVSeasonImages : Posters {};
BOOST_DESCRIBE_STRUCT(TVSeasonImages, (Posters), ())
struct CollectionImages : Posters {};
BOOST_DESCRIBE_STRUCT(CollectionImages, (Posters), ())

struct TVEpisodeImages {
  std::vector<Image> stills;
};
BOOST_DESCRIBE_STRUCT(TVEpisodeImages, (), (stills))

// The error body of a failed call. Its text is the error's message.
struct Error {
  std::string status_message;
  bool success = false;
  int64_t status_code = 0;
};
BOOST_DESCRIBE_STRUCT(Error, (), (status_message, success, status_code))

}  // namespace tmdb
