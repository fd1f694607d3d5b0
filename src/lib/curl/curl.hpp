// HTTP GET through libcurl's easy interface. A Client keeps a pool of easy handles so that
// consecutive requests reuse their connections; each request says its own limits (schemes,
// redirects, time limits, body cap, proxy) and which answer headers it wants.
//
// Secrets travel only in request headers: nothing here logs, and the error texts name the
// transport's reason, never a header.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.hpp"

namespace lib::curl {

// curl_global_init, once per process before any thread starts.
Status global_init();

// Which proxy a request goes through.
struct Proxy {
  enum class Kind { None, Environment, Url };
  Kind kind = Kind::None;
  std::string url;  // for Kind::Url

  // Straight to the server, whatever http_proxy/https_proxy say.
  static Proxy none() { return {}; }
  // As http_proxy, https_proxy and no_proxy in the environment say.
  static Proxy environment() { return {Kind::Environment, {}}; }
  static Proxy use(std::string url) { return {Kind::Url, std::move(url)}; }
};

struct Header {
  std::string name;
  std::string value;
};

// One header field as it arrives. Every answer of a redirect chain passes through, each
// starting with its status line (name and value empty).
struct HeaderField {
  long status = 0;
  std::string_view name;
  std::string_view value;  // trimmed of blanks, tabs, CR and LF
};

struct Request {
  std::string url;
  std::vector<Header> headers;  // values holding control bytes are refused before sending
  // Schemes allowed for the URL and for every redirect ("http,https").
  std::string protocols = "http,https";
  // Redirects followed at most; 0 follows none (a 3xx is then the answer).
  long max_redirects = 10;
  // The whole exchange, redirects and body included; 0: no limit.
  std::chrono::milliseconds timeout{0};
  // Connecting (TCP and TLS) to one server; 0: libcurl's own limit.
  std::chrono::milliseconds connect_timeout{0};
  // Ends the transfer when fewer than low_speed_bytes a second arrive for low_speed_time.
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // Body bytes taken at most (after decompression); one more ends the transfer. 0: no cap.
  size_t max_body = 0;
  // Also refuses, before its body, an answer whose Content-Length is beyond max_body
  // (libcurl's "Maximum file size exceeded"); the cap above still stops a body without one.
  bool refuse_long_length = false;
  Proxy proxy;
  // Sent as Accept-Encoding, and answers in these encodings are decompressed; "" sends none.
  std::string accept_encoding = "gzip";
  // Header names whose first value in the final answer is kept (names without regard to
  // case; values trimmed as in HeaderField).
  std::vector<std::string> capture;
  // Sees every header field; returning false ends the transfer.
  std::function<bool(const HeaderField&)> on_header;
  // Takes the body in pieces instead of Answer::body; returning false ends the transfer.
  std::function<bool(std::string_view)> on_body;
};

// Why a transfer did not complete.
struct Failure {
  int code = 0;             // the CURLcode, or -1 for a request refused before sending
  std::string reason;       // libcurl's own words, or ours for the two cases below
  bool after_answer = false;  // the final answer's status line and headers had arrived
  bool body_too_large = false;  // the cap was reached, or a Content-Length announced more
  bool timed_out = false;     // the time limit or the low-speed limit ended it
};

struct Answer {
  long status = 0;  // of the final answer; 0 when none arrived
  std::vector<Header> captured;
  std::string body;  // as far as it arrived (nothing when on_body took it)
  std::optional<Failure> failure;

  bool ok() const { return !failure.has_value(); }
  // The captured value of a header, nullptr when the final answer had none.
  const std::string* header(std::string_view name) const;
};

// Checks a URL the way libcurl will read it; the error is libcurl's reason.
Status check_url(const std::string& url);

// Sends GET requests, from any number of threads at once.
class Client {
 public:
  struct Options {
    size_t max_idle = 10;                    // handles (each with its connection) kept idle
    std::chrono::seconds max_idle_age{15};   // an idle connection older than this is not reused
  };

  Client();
  explicit Client(Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Answer get(const Request& req) const;

 private:
  struct Pool;
  Options options_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace lib::curl
