// The process's one configured access to TMDB: a client on the alternate API host that
// waits out rate limits, asks for Chinese answers with credits and images, and turns poster
// paths into addresses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/error/error.hpp"
#include "tmdb/client.hpp"

namespace pkgs::tmdb_access {

using Options = tmdb::Options;

// The default query options of the searches and the five detail calls.
Options DefaultOptions();

struct TMDB {
  std::shared_ptr<tmdb::Client> client;  // none: not initialised
  Options options;

  // The two searches send the query trimmed and return the answer's result list, absent
  // when the answer had none.
  lib::Result<tmdb::SearchMoviesResults> SearchMovie(std::string_view query) const;
  lib::Result<tmdb::SearchTVShowsResults> SearchTV(std::string_view query) const;
  lib::Result<tmdb::MovieDetails> GetMovie(int64_t id) const;
  lib::Result<tmdb::MovieImages> GetMovieImages(int64_t id) const;
  lib::Result<tmdb::CollectionDetails> GetCollection(int64_t id) const;
  lib::Result<tmdb::CollectionImages> GetCollectionImages(int64_t id) const;
  lib::Result<tmdb::TVDetails> GetTv(int64_t id) const;
  lib::Result<tmdb::TVImages> GetTvImages(int64_t id) const;
  lib::Result<tmdb::TVSeasonDetails> GetTvSeason(int64_t id, int64_t season) const;
  lib::Result<tmdb::TVSeasonImages> GetTvSeasonImages(int64_t id, int64_t season) const;
  lib::Result<tmdb::TVEpisodeDetails> GetTvEpisodes(int64_t id, int64_t season, int64_t episode) const;
  lib::Result<tmdb::TVEpisodeImages> GetTvEpisodesImages(int64_t id, int64_t season, int64_t episode) const;

  // The w780 address of a poster or still path ("" gives the bare base).
  std::string Cover(std::string_view path) const;

  // Replaces the bearer token of the client; later calls send the new one.
  void SetClientAuthorization(std::string token);
  // A bearer token is set.
  bool HasAuthorization() const;
};

// The configured access with TMDB's hosts, or with the API and image addresses given (an
// empty text keeps TMDB's own). cfg holds the transport; tests make it small.
TMDB New(std::string_view api_base = {}, std::string_view image_base = {});
TMDB New(std::string_view api_base, std::string_view image_base, tmdb::ClientConfig cfg);

// The transport of the process's access: 5 s per attempt, 10 idle connections kept 15 s.
tmdb::ClientConfig DefaultConfig();

// The process's access, empty until init() has run in early start-up.
extern TMDB Tmdb;

void init(std::string_view api_base, std::string_view image_base);

}  // namespace pkgs::tmdb_access
