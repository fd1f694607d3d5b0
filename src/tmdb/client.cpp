/*
 * Builds TMDB API v3 addresses, sends each as a GET through a shared lib::curl client, and turns
 * the answer into a decoded record or an error text. Each public Get method composes its address
 * with url and hands it to call<T>, which takes the body from fetch and decodes it into T. fetch
 * reads the timeout atomically, copies the bearer token under token_mu_ and, with auto-retry on,
 * repeats a request answered with 429 after the wait retry_duration picks. The setters write plain
 * members without a lock, so they belong before calls start; only the token and the timeout are
 * guarded.
 */
#include "tmdb/client.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <thread>

#include "lib/json/json.hpp"
#include "lib/text/strconv.hpp"
#include "lib/web/url.hpp"

namespace tmdb {
namespace {

using lib::fail;

// Taken by fetch when timeout_ms_ is still 0 at a call, i.e. ClientConfig.timeout was left at 0 or
// SetClientConfig never ran.
constexpr std::chrono::milliseconds kDefaultTimeout{10'000};
// The wait when Retry-After is absent or unusable; it is still clamped, so a max_wait below 5 s
// lowers it.
constexpr std::chrono::seconds kDefaultWait{5};

// At most limit bytes of s, cut before a UTF-8 sequence that would not fit whole.
std::string_view cut(std::string_view s, size_t limit) {
  // A string that already fits is returned whole, so s[limit] below is only read when it exists.
  if (s.size() <= limit) return s;
  size_t n = limit;
  // Back up over continuation bytes to the lead byte of the sequence that straddles the cut.
  size_t back = 0;
  // Example: "aé" is 0x61 0xC3 0xA9; with limit 2, s[2] is a continuation byte, so n backs up to
  // 1, s[1] is the lead 0xC3 and the result is "a", never half of the é.
  while (n > 0 && back < 3 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) {
    --n;
    ++back;
  }
  // After three continuation bytes a lead byte must have been found; still landing on one means
  // the bytes are not UTF-8, so the cut stays at limit.
  if ((static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n = limit;  // not UTF-8 here: cut as is
  return s.substr(0, n);
}

// The wait a 429 asks for: its first Retry-After as a whole number of seconds that fits in
// 32 bits, else 5 s; never below 0 s or above the client's bound.
std::chrono::seconds retry_duration(const lib::curl::Answer& ans, std::chrono::seconds max_wait) {
  std::chrono::seconds wait = kDefaultWait;
  if (const std::string* v = ans.header("Retry-After")) {
    // Examples: "120" with max_wait 60 s gives 60 s, "-3" gives 0 s, and a value ParseInt rejects
    // or one beyond 32 bits keeps 5 s.
    auto n = lib::text::ParseInt(*v);
    if (n && *n >= std::numeric_limits<int32_t>::min() && *n <= std::numeric_limits<int32_t>::max())
      wait = std::chrono::seconds(*n);
  }
  return std::clamp(wait, std::chrono::seconds(0), max_wait);
}

// Each pair becomes "&key=value" with the value query-escaped, in the vector's order:
// {{"language","en-US"},{"page","2"}} gives "&language=en-US&page=2"; a null pointer or an empty
// vector gives "".
std::string fmt_options(const Options* options) {
  std::string out;
  if (options == nullptr) return out;
  for (const auto& [k, v] : *options) {
    out += '&';
    out += k;
    out += '=';
    out += lib::web::query_escape(v);
  }
  return out;
}

}  // namespace

// Used by fetch only for the text of a non-200 answer with an empty body.
std::string_view StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

std::string error_text(const Error& e, size_t quote_limit) {
  // Example: an Error with status_code 34 and success false reads "code: 34 | success: false |
  // message: " followed by the message.
  std::string out = "code: " + std::to_string(e.status_code) + " | success: " + (e.success ? "true" : "false") +
                    " | message: ";
  // The message is quoted through cut, so a long one ends at quote_limit bytes without splitting a
  // UTF-8 sequence.
  out += cut(e.status_message, quote_limit);
  return out;
}

std::shared_ptr<Client> Client::NewClient(Endpoints endpoints) {
  return std::make_shared<Client>(std::move(endpoints));
}

// base_url_ starts as endpoints.base; SetAlternateBaseURL can later swap in the alternate, which
// endpoints_ keeps.
Client::Client(Endpoints endpoints)
    : endpoints_(std::move(endpoints)),
      base_url_(endpoints_.base),
      http_(std::make_shared<lib::curl::Client>()) {
  // One base per entry of kImageSizes, in that order: "w92" gives image_server + "/t/p/w92", so
  // GetImageURL only appends the path.
  for (std::string_view size : kImageSizes)
    image_bases_.emplace_back(std::string(size), endpoints_.image_server + "/t/p/" + std::string(size));
}

void Client::SetClientConfig(ClientConfig config) {
  // The stored count is read by every fetch; a timeout of 0 stays 0 here and fetch later turns it
  // into 10 s.
  config_ = std::move(config);
  timeout_ms_.store(config_.timeout.count());
  // A fresh transport with the pool settings replaces the one the constructor made; the earlier
  // one goes when its last shared_ptr does.
  http_ = std::make_shared<lib::curl::Client>(
      lib::curl::Client::Options{.max_idle = config_.max_idle, .max_idle_age = config_.idle_age});
}

void Client::SetClientAutoRetry(bool on) { auto_retry_ = on; }

void Client::SetAlternateBaseURL() { base_url_ = endpoints_.alternate; }

bool Client::HasAuthorization() const {
  std::shared_lock lock(token_mu_);
  return !authorization_.empty();
}

void Client::SetAuthorization(std::string token) {
  std::unique_lock lock(token_mu_);
  authorization_.swap(token);
  // The old token's bytes are freed after the lock, as the string goes out of scope.
}

std::string Client::GetImageURL(std::string_view path, std::string_view size) const {
  // A linear scan of the eleven bases, first match wins: "/x.jpg" at "w500" gives image_server +
  // "/t/p/w500/x.jpg".
  for (const auto& [name, base] : image_bases_)
    if (name == size) return base + std::string(path);
  return std::string(path);
}

// Example: GetMovieDetails(550, {{"language","en-US"}}) builds base +
// "/movie/550?api_key=&language=en-US", since api_key_ is empty; a query comes right after the
// key, escaped.
std::string Client::url(std::string_view path, const Options* options, const std::string* query) const {
  std::string u = base_url_;
  u += path;
  u += "?api_key=";
  u += api_key_;
  if (query != nullptr) {
    u += "&query=";
    u += lib::web::query_escape(*query);
  }
  u += fmt_options(options);
  return u;
}

lib::Result<std::optional<std::string>> Client::fetch(const std::string& url) const {
  // Checked first, so an empty address never reaches the timeout or the transport.
  if (url.empty()) return fail("url field is empty");
  int64_t ms = timeout_ms_.load();
  // When two calls both see 0, only one exchange succeeds, and the reload gives each the same
  // value; a limit stored by SetClientConfig meanwhile is not overwritten.
  if (ms == 0) {
    timeout_ms_.compare_exchange_strong(ms, kDefaultTimeout.count());
    ms = timeout_ms_.load();
  }
  // An address check_url rejects fails before any request is built.
  if (auto st = lib::curl::check_url(url); !st) return fail("could not fetch the url: " + st.error().msg);

  lib::curl::Request req;
  req.url = url;
  req.headers.push_back({"Content-Type", "application/json;charset=utf-8"});
  {
    // The token is copied into the header while locked and the lock ends with this block, so
    // SetAuthorization never waits on an exchange.
    std::shared_lock lock(token_mu_);
    if (!authorization_.empty()) req.headers.push_back({"Authorization", "Bearer " + authorization_});
  }
  req.max_redirects = config_.max_redirects;
  req.timeout = std::chrono::milliseconds(ms);
  req.max_body = config_.max_body;
  req.proxy = lib::curl::Proxy::none();
  // Retry-After is captured so that retry_duration can read it from the answer.
  req.capture = {"Retry-After"};

  // A transport failure reads Get "<url>": <reason>. The URL holds no secret: the key is
  // empty and the token travels in a header.
  auto transport = [&](const lib::curl::Failure& f) {
    return fail("Get " + lib::text::Quote(url) + ": " + f.reason, f.timed_out ? lib::ErrKind::Timeout : lib::ErrKind::Other);
  };

  // With max_resends 5 the request goes out at most 6 times: resends 0 to 4 wait and resend, and a
  // sixth 429 falls through to the non-200 handling below.
  for (int resends = 0;; ++resends) {
    lib::curl::Answer ans = http_->get(req);
    // A failure without after_answer means no status came back; it is reported as a transport
    // error, kind Timeout when the transfer timed out.
    if (ans.failure && !ans.failure->after_answer) return transport(*ans.failure);
    if (ans.status == 429 && auto_retry_ && resends < config_.max_resends) {
      // The same request again, token included: a token changed meanwhile counts from the
      // next call on.
      const auto wait = retry_duration(ans, config_.max_wait);
      if (config_.sleep)
        config_.sleep(wait);
      else
        std::this_thread::sleep_for(wait);
      continue;
    }
    // A 204 gives no body at all, which call<T> turns into a default record.
    if (ans.status == 204) return std::optional<std::string>();
    if (ans.status != 200) {
      // A failure after the status of a non-200 answer means its body could not be read, so it is
      // not decoded.
      if (ans.failure) return fail("could not read body response: " + ans.failure->reason);
      if (ans.body.empty())
        return fail("[" + std::to_string(ans.status) + "]: empty body " + std::string(StatusText(static_cast<int>(ans.status))));
      Error e;
      // A body that decodes as a TMDB Error becomes its error_text; anything else is quoted, cut
      // to quote_limit, after its full byte count.
      if (lib::json::from_json(ans.body, e)) return fail(error_text(e, config_.quote_limit));
      return fail("couldn't decode error: (" + std::to_string(ans.body.size()) + ") [" +
                  std::string(cut(ans.body, config_.quote_limit)) + "]");
    }
    // A 200 whose body read failed is reported with the transport's reason instead of being
    // decoded.
    if (ans.failure) return fail("could not decode the data: " + ans.failure->reason);
    return std::optional<std::string>(std::move(ans.body));
  }
}

template <class T>
lib::Result<T> Client::call(const std::string& url) const {
  // TRY returns fetch's error unchanged; only a body that arrived is decoded.
  auto body = TRY(fetch(url));
  T rec{};
  // The value-initialised record stands for a 204.
  if (!body) return rec;
  if (auto st = lib::json::decode_body(*body, rec); !st) return fail("could not decode the data: " + st.error().msg);
  return rec;
}

namespace {
std::string num(int64_t v) { return std::to_string(v); }
}  // namespace

lib::Result<SearchMovies> Client::GetSearchMovies(std::string_view query, const Options& options) const {
  // The query is copied into a std::string because url takes it by pointer and escapes it into the
  // address.
  const std::string q(query);
  return call<SearchMovies>(url("/search/movie", &options, &q));
}

lib::Result<SearchTVShows> Client::GetSearchTVShow(std::string_view query, const Options& options) const {
  const std::string q(query);
  return call<SearchTVShows>(url("/search/tv", &options, &q));
}

lib::Result<MovieDetails> Client::GetMovieDetails(int64_t id, const Options& options) const {
  return call<MovieDetails>(url("/movie/" + num(id), &options));
}

lib::Result<MovieImages> Client::GetMovieImages(int64_t id, const Options& options) const {
  return call<MovieImages>(url("/movie/" + num(id) + "/images", &options));
}

lib::Result<TVDetails> Client::GetTVDetails(int64_t id, const Options& options) const {
  return call<TVDetails>(url("/tv/" + num(id), &options));
}

lib::Result<TVImages> Client::GetTVImages(int64_t id, const Options& options) const {
  return call<TVImages>(url("/tv/" + num(id) + "/images", &options));
}

lib::Result<TVSeasonDetails> Client::GetTVSeasonDetails(int64_t id, int64_t season, const Options& options) const {
  return call<TVSeasonDetails>(url("/tv/" + num(id) + "/season/" + num(season), &options));
}

lib::Result<TVSeasonImages> Client::GetTVSeasonImages(int64_t id, int64_t season, const Options& options) const {
  return call<TVSeasonImages>(url("/tv/" + num(id) + "/season/" + num(season) + "/images", &options));
}

lib::Result<TVEpisodeDetails> Client::GetTVEpisodeDetails(int64_t id, int64_t season, int64_t episode,
                                                          const Options& options) const {
  return call<TVEpisodeDetails>(
      url("/tv/" + num(id) + "/season/" + num(season) + "/episode/" + num(episode), &options));
}

lib::Result<TVEpisodeImages> Client::GetTVEpisodeImages(int64_t id, int64_t season, int64_t episode) const {
  // No options are taken here, so the address carries only the empty api_key.
  return call<TVEpisodeImages>(
      url("/tv/" + num(id) + "/season/" + num(season) + "/episode/" + num(episode) + "/images", nullptr));
}

lib::Result<CollectionDetails> Client::GetCollectionDetails(int64_t id, const Options& options) const {
  return call<CollectionDetails>(url("/collection/" + num(id), &options));
}

lib::Result<CollectionImages> Client::GetCollectionImages(int64_t id, const Options& options) const {
  return call<CollectionImages>(url("/collection/" + num(id) + "/images", &options));
}

}  // namespace tmdb
