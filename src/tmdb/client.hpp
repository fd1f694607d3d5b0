// The client of the TMDB API v3: twelve read-only calls, each a GET whose answer becomes a
// record or an error with a fixed wording, with rate limits (429) waited out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/curl/curl.hpp"
#include "lib/error/error.hpp"
#include "tmdb/records.hpp"

namespace tmdb {

// TMDB's own hosts: the API, the alternate host of the same API, and the image server.
inline constexpr std::string_view kBaseURL = "https://api.themoviedb.org/3";
inline constexpr std::string_view kAlternateBaseURL = "https://api.tmdb.org/3";
inline constexpr std::string_view kImageServer = "https://image.tmdb.org";

// The image sizes the image server offers.
inline constexpr std::string_view kImageSizes[] = {"w45",  "w92",  "w154",  "w185", "w300",    "w342",
                                                   "w500", "w780", "w1280", "h632", "original"};

// Extra query parameters of a call. They may be sent in any order.
using Options = std::vector<std::pair<std::string, std::string>>;

using Sleeper = std::function<void(std::chrono::seconds)>;

// Where a client sends its calls and points its image addresses.
struct Endpoints {
  std::string base{kBaseURL};
  std::string alternate{kAlternateBaseURL};  // what SetAlternateBaseURL switches to
  std::string image_server{kImageServer};
};

// The transport settings of a client.
struct ClientConfig {
  std::chrono::milliseconds timeout{0};  // each attempt, answer body included; 0 becomes 10 s
  size_t max_idle = 10;                  // idle connections kept
  std::chrono::seconds idle_age{15};     // an idle connection is not reused after this
  long max_redirects = 10;
  size_t max_body = 16u << 20;           // answer bodies, error bodies included
  size_t quote_limit = 4096;             // bytes of a body or message quoted in an error text
  int max_resends = 5;                   // after 429, before the answer counts as a failure
  std::chrono::seconds max_wait{60};     // a Retry-After beyond this waits this long
  Sleeper sleep;                         // the wait after 429; empty: the thread sleeps
};

class Client {
 public:
  // An empty client: no authorization, no waiting on 429, the first base address, the
  // default transport.
  static std::shared_ptr<Client> NewClient(Endpoints endpoints = {});

  explicit Client(Endpoints endpoints);

  // Settings that hold for the client's life; made before the first call.
  void SetClientConfig(ClientConfig config);
  void SetClientAutoRetry(bool on);
  void SetAlternateBaseURL();
  // Replaces the bearer token; a call in flight keeps the one it started with.
  void SetAuthorization(std::string token);
  // Whether a bearer token is set (the token itself never leaves the client).
  bool HasAuthorization() const;

  lib::Result<SearchMovies> GetSearchMovies(std::string_view query, const Options& options) const;
  lib::Result<SearchTVShows> GetSearchTVShow(std::string_view query, const Options& options) const;
  lib::Result<MovieDetails> GetMovieDetails(int64_t id, const Options& options) const;
  lib::Result<MovieImages> GetMovieImages(int64_t id, const Options& options) const;
  lib::Result<TVDetails> GetTVDetails(int64_t id, const Options& options) const;
  lib::Result<TVImages> GetTVImages(int64_t id, const Options& options) const;
  lib::Result<TVSeasonDetails> GetTVSeasonDetails(int64_t id, int64_t season, const Options& options) const;
  lib::Result<TVSeasonImages> GetTVSeasonImages(int64_t id, int64_t season, const Options& options) const;
  lib::Result<TVEpisodeDetails> GetTVEpisodeDetails(int64_t id, int64_t season, int64_t episode,
                                                    const Options& options) const;
  lib::Result<TVEpisodeImages> GetTVEpisodeImages(int64_t id, int64_t season, int64_t episode) const;
  lib::Result<CollectionDetails> GetCollectionDetails(int64_t id, const Options& options) const;
  lib::Result<CollectionImages> GetCollectionImages(int64_t id, const Options& options) const;

  // The address of an image of the given size: the size's base followed by the path TMDB
  // gave; a size the server does not offer gives the path alone.
  std::string GetImageURL(std::string_view path, std::string_view size) const;

  const std::string& base_url() const { return base_url_; }

 private:
  // The body of a 200 answer, nothing for a 204, or the call's error.
  lib::Result<std::optional<std::string>> fetch(const std::string& url) const;
  template <class T>
  lib::Result<T> call(const std::string& url) const;
  std::string url(std::string_view path, const Options* options, const std::string* query = nullptr) const;

  Endpoints endpoints_;
  std::string base_url_;
  std::string api_key_;  // always empty: the bearer token authenticates
  bool auto_retry_ = false;
  ClientConfig config_;
  // The only setting a call may change: a limit of 0 becomes 10 s, for good.
  mutable std::atomic<int64_t> timeout_ms_{0};
  std::shared_ptr<lib::curl::Client> http_;
  std::vector<std::pair<std::string, std::string>> image_bases_;

  // A leaf lock, held only to copy or replace the token, never across an exchange.
  mutable std::shared_mutex token_mu_;
  std::string authorization_;
};

// The standard reason phrase of an HTTP status code, "" for a code without one.
std::string_view StatusText(int code);

// The text of a TMDB error body.
std::string error_text(const Error& e, size_t quote_limit = 4096);

}  // namespace tmdb
