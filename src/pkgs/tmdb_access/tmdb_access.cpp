/*
 * Builds and holds the process's TMDB access and forwards each query to tmdb::Client. New fills
 * tmdb::Endpoints only with non-empty addresses, then turns on auto retry, selects the alternate
 * base URL and applies the transport config; init stores the result in the global Tmdb. Every
 * query method fails with kUninitialised while no client is set. The search and detail calls pass
 * the struct's options, while the image calls pass empty options or none.
 */
#include "pkgs/tmdb_access/tmdb_access.hpp"

#include <utility>

#include "lib/text/utf8.hpp"

namespace pkgs::tmdb_access {
namespace {

// The error text of every query made while Tmdb has no client.
constexpr const char* kUninitialised = "未初始化client";

}  // namespace

// constinit makes the global constant-initialised with a null client, so code that reads it before
// init() gets the uninitialised error instead of touching an unconstructed object.
constinit TMDB Tmdb;

Options DefaultOptions() {
  return {{"language", "zh-cn"}, {"append_to_response", "credits,images"}, {"include_adult", "true"}};
}

tmdb::ClientConfig DefaultConfig() {
  tmdb::ClientConfig cfg;
  cfg.timeout = std::chrono::seconds(5);
  cfg.max_idle = 10;
  cfg.idle_age = std::chrono::seconds(15);
  return cfg;
}

TMDB New(std::string_view api_base, std::string_view image_base) { return New(api_base, image_base, DefaultConfig()); }

TMDB New(std::string_view api_base, std::string_view image_base, tmdb::ClientConfig cfg) {
  tmdb::Endpoints ep;
  if (!api_base.empty()) ep.alternate = std::string(api_base);
  if (!image_base.empty()) ep.image_server = std::string(image_base);
  auto client = tmdb::Client::NewClient(std::move(ep));
  client->SetClientAutoRetry(true);
  client->SetAlternateBaseURL();
  client->SetClientConfig(std::move(cfg));
  return TMDB{std::move(client), DefaultOptions()};
}

void init(std::string_view api_base, std::string_view image_base) { Tmdb = New(api_base, image_base); }

// Expands to an early return at the top of each query method; it is undefined after the last
// method so that it reaches no other code.
#define TMDB_CLIENT_OR_FAIL() \
  if (!client) return lib::fail(kUninitialised)

lib::Result<tmdb::SearchMoviesResults> TMDB::SearchMovie(std::string_view query) const {
  TMDB_CLIENT_OR_FAIL();
  // TRY returns the client's error as is; on success the answer is moved into the
  // SearchMoviesResults that the method returns.
  auto res = TRY(client->GetSearchMovies(lib::text::TrimSpace(query), options));
  return static_cast<tmdb::SearchMoviesResults&&>(std::move(res));
}

lib::Result<tmdb::SearchTVShowsResults> TMDB::SearchTV(std::string_view query) const {
  TMDB_CLIENT_OR_FAIL();
  auto res = TRY(client->GetSearchTVShow(lib::text::TrimSpace(query), options));
  return static_cast<tmdb::SearchTVShowsResults&&>(std::move(res));
}

lib::Result<tmdb::MovieDetails> TMDB::GetMovie(int64_t id) const {
  TMDB_CLIENT_OR_FAIL();
  return client->GetMovieDetails(id, options);
}

lib::Result<tmdb::MovieImages> TMDB::GetMovieImages(int64_t id) const {
  TMDB_CLIENT_OR_FAIL();
  // The image calls send empty options instead of the struct's, so neither language nor
  // append_to_response goes with them.
  return client->GetMovieImages(id, {});
}

lib::Result<tmdb::CollectionDetails> TMDB::GetCollection(int64_t id) const {
  TMDB_CLIENT_OR_FAIL();
  return client->GetCollectionDetails(id, options);
}

lib::Result<tmdb::CollectionImages> TMDB::GetCollectionImages(int64_t id) const {
  TMDB_CLIENT_OR_FAIL();
  return client->GetCollectionImages(id, {});
}

lib::Result<tmdb::TVDetails> TMDB::GetTv(int64_t id) const {
  TMDB_CLIENT_OR_FAIL();
  return client->GetTVDetails(id, options);
}

lib::Result<tmdb::TVImages> TMDB::GetTvImages(int64_t id) const {
  TMDB_CLIENT_OR_FAIL();
  return client->GetTVImages(id, {});
}

lib::Result<tmdb::TVSeasonDetails> TMDB::GetTvSeason(int64_t id, int64_t season) const {
  TMDB_CLIENT_OR_FAIL();
  return client->GetTVSeasonDetails(id, season, options);
}

lib::Result<tmdb::TVSeasonImages> TMDB::GetTvSeasonImages(int64_t id, int64_t season) const {
  TMDB_CLIENT_OR_FAIL();
  return client->GetTVSeasonImages(id, season, {});
}

lib::Result<tmdb::TVEpisodeDetails> TMDB::GetTvEpisodes(int64_t id, int64_t season, int64_t episode) const {
  TMDB_CLIENT_OR_FAIL();
  return client->GetTVEpisodeDetails(id, season, episode, options);
}

lib::Result<tmdb::TVEpisodeImages> TMDB::GetTvEpisodesImages(int64_t id, int64_t season, int64_t episode) const {
  TMDB_CLIENT_OR_FAIL();
  // Unlike the other image calls, no options argument is passed here at all.
  return client->GetTVEpisodeImages(id, season, episode);
}

#undef TMDB_CLIENT_OR_FAIL

std::string TMDB::Cover(std::string_view path) const {
  // Without a client the address is built from tmdb::kImageServer by hand, so "/abc.jpg" gives
  // kImageServer + "/t/p/w780/abc.jpg"; with a client, its image server, possibly the one given to
  // New, builds it.
  if (!client) return std::string(tmdb::kImageServer) + "/t/p/w780" + std::string(path);
  return client->GetImageURL(path, "w780");
}

// False before init, when there is no client.
bool TMDB::HasAuthorization() const { return client && client->HasAuthorization(); }

void TMDB::SetClientAuthorization(std::string token) {
  // Before init this does nothing, and the token is lost.
  if (client) client->SetAuthorization(std::move(token));
}

}  // namespace pkgs::tmdb_access
