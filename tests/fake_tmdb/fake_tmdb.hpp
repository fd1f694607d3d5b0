// A stand-in for the TMDB API and image server on loopback, for tests. It reads requests
// with Beast's parser, speaks HTTP/1.1 keep-alive, answers every request from a script of
// raw bytes (so a test can send odd framing, stalls and cut bodies) and keeps a log of what
// it was asked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// One scripted answer.
struct FakeAnswer {
  enum class Framing { Length, Chunked, UntilClose };

  std::string head;  // status line and header fields, each ending in CRLF; no blank line
  std::string body;
  Framing framing = Framing::Length;  // Content-Length, chunked, or the end of the connection
  bool stall_before_head = false;     // send nothing and wait (see below)
  std::optional<size_t> stall_after;  // send this many bytes of the framed body, then wait
  std::optional<size_t> close_after;  // send this many bytes of the framed body, then close
  bool close = false;                 // "Connection: close", and close after the answer

  // A wait lasts until the client goes away or the server stops.

  // The answer with one more header field.
  FakeAnswer with(std::string_view name, std::string_view value) &&;
};

// An answer of the status with the given body and TMDB's JSON content type.
FakeAnswer json_answer(int status, std::string body);
// A status with a body as it is and no content type (an empty body stays empty).
FakeAnswer status_answer(int status, std::string body = {});
// A plain answer with content type and body as given.
FakeAnswer typed_answer(int status, std::string_view content_type, std::string body);
// TMDB's answers to a missing resource (404), a refused key (401) and a rate limit (429,
// with Retry-After when given).
FakeAnswer not_found_answer();
FakeAnswer unauthorized_answer();
FakeAnswer rate_limited_answer(std::optional<std::string> retry_after = std::nullopt);
// A redirect to the location.
FakeAnswer redirect_answer(int status, std::string location);
// An image of the image server ("/t/p/{size}/{file}").
FakeAnswer image_answer(std::string bytes);

// Bodies of TMDB's answers, cut down to a few keys, with the credits and images blocks, null
// paths and Chinese names that the real ones carry.
namespace tmdb_fixtures {
extern const char* const kSearchMovie;
extern const char* const kSearchTv;
extern const char* const kMovie;
extern const char* const kTv;
extern const char* const kSeason;
extern const char* const kEpisode;
extern const char* const kCollection;
extern const char* const kPosters;  // any *Images answer but an episode's
extern const char* const kStills;   // an episode's images
}  // namespace tmdb_fixtures

struct FakeRequest {
  std::string method;
  std::string target;     // as sent
  std::string path;       // before '?'
  std::string raw_query;  // after '?', as sent
  std::string route;      // the TMDB route it matched ("/3/tv/{id}/season/{s}"), "" for none
  std::vector<std::pair<std::string, std::string>> params;   // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  int connection = 0;  // numbered from 1 in the order connections were accepted

  // The first value of a header (names without regard to case), nullopt when absent.
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> param(std::string_view name) const;
};

// The TMDB route pattern of a path, "" when it is none of the twelve calls' routes or the
// image route "/t/p/{size}/{file}".
std::string tmdb_route(std::string_view path);

class FakeTmdb {
 public:
  FakeTmdb();
  ~FakeTmdb();
  FakeTmdb(const FakeTmdb&) = delete;
  FakeTmdb& operator=(const FakeTmdb&) = delete;

  int port() const { return port_; }
  std::string api_base() const;    // http://127.0.0.1:P/3
  std::string image_base() const;  // http://127.0.0.1:P
  // The environment of a server under test that should talk to this one (dummy token).
  std::map<std::string, std::string> env() const;

  // Answers for a path (without query): the n-th request gets the n-th answer and later
  // ones the last. A path without a script gets TMDB's 404.
  void on(const std::string& path, std::vector<FakeAnswer> answers);
  void on(const std::string& path, FakeAnswer answer) { on(path, std::vector<FakeAnswer>{std::move(answer)}); }

  std::vector<FakeRequest> requests() const;
  size_t request_count() const;
  // Until at least n requests have arrived; false when limit passed first.
  bool wait_for(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  int connections() const;  // accepted so far

  struct State;

 private:
  int port_ = 0;
  std::shared_ptr<State> state_;
};

}  // namespace testsupport
