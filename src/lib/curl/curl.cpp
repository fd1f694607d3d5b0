#include "lib/curl/curl.hpp"

#include <curl/curl.h>

#include <mutex>
#include <utility>

#include "lib/text/strconv.hpp"

namespace lib::curl {
namespace {

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A header name is an RFC 7230 token.
bool valid_name(std::string_view n) {
  if (n.empty()) return false;
  for (unsigned char c : n) {
    if (c >= '0' && c <= '9') continue;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') continue;
    switch (c) {
      case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
      case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// libcurl sends a header value as it is, so a CR or LF in it would start a line of its own.
// Refused: any control byte but a tab.
bool valid_value(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// An easy handle with the error buffer libcurl writes its reasons into.
struct Easy {
  CURL* h = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  Easy() : h(curl_easy_init()) {}
  ~Easy() {
    if (h) curl_easy_cleanup(h);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
};

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// What the callbacks see of one transfer.
struct Transfer {
  const Request& req;
  Answer& ans;
  long status = 0;          // of the answer whose headers are arriving
  bool location = false;    // that answer names a Location
  bool final_seen = false;  // the final answer's headers are complete
  std::vector<Header> captured;
  size_t body_bytes = 0;
  bool too_large = false;
};

size_t on_header_line(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * n;
  const std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A new answer: what an earlier one of the chain said no longer counts.
    t.status = 0;
    const size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      for (size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
        t.status = t.status * 10 + (line[i] - '0');
    }
    t.location = false;
    t.captured.clear();
    if (t.req.on_header && !t.req.on_header(HeaderField{t.status, {}, {}})) return 0;
    return len;
  }
  if (t.final_seen) {
    // Trailer fields of a chunked body: shown, never captured.
    if (t.req.on_header) {
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos &&
          !t.req.on_header(HeaderField{t.status, line.substr(0, colon), trim(line.substr(colon + 1))}))
        return 0;
    }
    return len;
  }
  if (trim(line).empty()) {
    // The end of one answer's headers. libcurl goes on to the next answer after an interim
    // 1xx and after a redirect it follows; any other answer is the final one.
    const bool follows = t.req.max_redirects > 0 && t.status >= 300 && t.status < 400 && t.location;
    if (t.status >= 200 && !follows) {
      t.final_seen = true;
      t.ans.status = t.status;
      t.ans.captured = std::move(t.captured);
      t.captured.clear();
    }
    return len;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;  // a folded continuation line
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim(line.substr(colon + 1));
  if (iequal(name, "Location")) t.location = true;
  for (const auto& want : t.req.capture) {
    if (!iequal(want, name)) continue;
    bool have = false;
    for (const auto& c : t.captured) have = have || iequal(c.name, want);
    if (!have) t.captured.push_back({want, std::string(value)});
    break;
  }
  if (t.req.on_header && !t.req.on_header(HeaderField{t.status, name, value})) return 0;
  return len;
}

size_t on_body_bytes(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * n;
  // libcurl hands over decompressed bytes, so the cap counts what the body becomes, and a
  // chunked body is stopped as well as one with a length.
  if (t.req.max_body > 0 && len > t.req.max_body - t.body_bytes) {
    t.too_large = true;
    return 0;
  }
  t.body_bytes += len;
  if (t.req.on_body) return t.req.on_body(std::string_view(data, len)) ? len : 0;
  t.ans.body.append(data, len);
  return len;
}

Failure refused(std::string reason) {
  Failure f;
  f.code = -1;
  f.reason = std::move(reason);
  return f;
}

}  // namespace

Status global_init() {
  const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) return fail(std::string("curl_global_init: ") + curl_easy_strerror(rc));
  return {};
}

const std::string* Answer::header(std::string_view name) const {
  for (const auto& h : captured)
    if (iequal(h.name, name)) return &h.value;
  return nullptr;
}

Status check_url(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return fail("out of memory");
  // Any scheme passes here; the request's protocol list refuses the ones not allowed.
  const CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  return {};
}

// Idle handles. A handle keeps its one connection while it waits here, so taking the most
// recently returned one reuses the freshest connection.
struct Client::Pool {
  std::mutex mu;  // a leaf: nothing else is locked while it is held
  std::vector<std::unique_ptr<Easy>> idle;

  std::unique_ptr<Easy> take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        auto e = std::move(idle.back());
        idle.pop_back();
        return e;
      }
    }
    return std::make_unique<Easy>();
  }

  void give(std::unique_ptr<Easy> e, size_t max_idle) {
    std::unique_lock lock(mu);
    if (idle.size() < max_idle) {
      idle.push_back(std::move(e));
      return;
    }
    lock.unlock();  // closing the connection happens outside the lock
  }
};

Client::Client() : Client(Options{}) {}
Client::Client(Options options) : options_(options), pool_(std::make_unique<Pool>()) {}
Client::~Client() = default;

Answer Client::get(const Request& req) const {
  Answer ans;
  Slist list;
  for (const auto& h : req.headers) {
    if (!valid_name(h.name)) {
      ans.failure = refused("net/http: invalid header field name " + lib::text::Quote(h.name));
      return ans;
    }
    if (!valid_value(h.value)) {
      // The value is left out of the text: it may be a secret.
      ans.failure = refused("net/http: invalid header field value for " + lib::text::Quote(h.name));
      return ans;
    }
    std::string line = h.name + ": " + h.value;
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) {
      ans.failure = refused("out of memory");
      return ans;
    }
    (void)list.release();
    list.reset(next);
  }

  auto easy = pool_->take();
  if (easy->h == nullptr) {
    ans.failure = refused(curl_easy_strerror(CURLE_FAILED_INIT));
    ans.failure->code = CURLE_FAILED_INIT;
    return ans;
  }
  CURL* h = easy->h;
  // Reset keeps the handle's connection and caches, and drops every option of the last use.
  curl_easy_reset(h);
  easy->errbuf[0] = '\0';
  Transfer t{req, ans};

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, easy->errbuf);
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, req.protocols.c_str());
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, req.protocols.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, req.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, req.max_redirects);
  // A redirect to another host, port or scheme goes without the Authorization header.
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  switch (req.proxy.kind) {
    case Proxy::Kind::None:
      // "" turns off the proxy variables of the environment, which libcurl reads otherwise.
      curl_easy_setopt(h, CURLOPT_PROXY, "");
      break;
    case Proxy::Kind::Environment:
      break;
    case Proxy::Kind::Url:
      curl_easy_setopt(h, CURLOPT_PROXY, req.proxy.url.c_str());
      break;
  }
  // A proxy's answer to CONNECT would otherwise read as the final answer's headers.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!req.accept_encoding.empty()) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, req.accept_encoding.c_str());
  if (req.timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  if (req.connect_timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  if (req.low_speed_bytes > 0 && req.low_speed_time.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, req.low_speed_bytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.low_speed_time.count()));
  }
  if (req.max_body > 0 && req.refuse_long_length)
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_body));
  // One connection per handle; the pool's size bounds the idle connections.
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(options_.max_idle_age.count()));
  if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body_bytes);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = curl_easy_perform(h);
  if (!t.final_seen && ans.status == 0) {
    long code = 0;
    if (rc == CURLE_OK && curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK) ans.status = code;
  }
  if (rc != CURLE_OK) {
    Failure f;
    f.code = rc;
    f.after_answer = t.final_seen;
    f.body_too_large = t.too_large || rc == CURLE_FILESIZE_EXCEEDED;
    f.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    if (t.too_large)
      f.reason = "response body larger than " + std::to_string(req.max_body) + " bytes";
    else if (easy->errbuf[0] != '\0')
      f.reason = easy->errbuf;
    else
      f.reason = curl_easy_strerror(rc);
    ans.failure = std::move(f);
  }
  // Nothing of this request may stay behind on the handle.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  pool_->give(std::move(easy), options_.max_idle);
  return ans;
}

}  // namespace lib::curl
