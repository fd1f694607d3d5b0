/*
 * An HTTP/1.1 server on a loopback port that the kernel picks, playing back scripted answers per
 * request path for tests of a client. The constructor binds and starts an acceptor thread. Each
 * accepted connection gets its own thread running serve, which parses requests with Boost.Beast,
 * logs them, wakes waiters, takes the next scripted answer for the path and writes it with the
 * chosen framing or failure. One mutex in the shared State guards the scripts, the served counts,
 * the log and the open sockets. Tests call on() to script answers and requests() or wait_for() to
 * observe traffic, and the destructor stops and joins every thread.
 */
#include "fake_tmdb/fake_tmdb.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "lib/web/http.hpp"
#include "lib/web/url.hpp"

namespace testsupport {
namespace {

namespace http = boost::beast::http;

// Every blocking wait polls in 50 ms steps, so each loop notices stopping within about that time.
constexpr auto kPoll = std::chrono::milliseconds(50);
// A stalled answer gives up after this even when the client stays.
constexpr auto kLongestStall = std::chrono::seconds(30);

// An unlisted status gets an empty reason phrase: 418 gives "HTTP/1.1 418 \r\n".
std::string status_line(int status) {
  const char* phrase = "";
  switch (status) {
    case 200: phrase = "OK"; break;
    case 204: phrase = "No Content"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 401: phrase = "Unauthorized"; break;
    case 404: phrase = "Not Found"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 502: phrase = "Bad Gateway"; break;
    default: break;
  }
  return "HTTP/1.1 " + std::to_string(status) + " " + phrase + "\r\n";
}

// One optional leading minus, then at least one digit: "-12" is true, while "-" and "" are false.
bool is_number(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits after the leading slash and keeps empty pieces, so "/3/movie/" gives {"3","movie",""}. A
// path without a leading slash gives no segments.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path[0] != '/') return out;
  path.remove_prefix(1);
  while (true) {
    size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Loops over partial sends. MSG_NOSIGNAL makes a closed peer return an error instead of raising
// SIGPIPE, EINTR is retried, and zero or any other error returns false.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// Rvalue-qualified so header lines can be chained onto a temporary answer. Each call appends one
// "name: value" line to head.
FakeAnswer FakeAnswer::with(std::string_view name, std::string_view value) && {
  head += std::string(name) + ": " + std::string(value) + "\r\n";
  return std::move(*this);
}

FakeAnswer json_answer(int status, std::string body) {
  return typed_answer(status, "application/json;charset=utf-8", std::move(body));
}

// head holds only the status line here. Content-Length or Transfer-Encoding are added at send time
// in answer, according to framing.
FakeAnswer status_answer(int status, std::string body) {
  FakeAnswer a;
  a.head = status_line(status);
  a.body = std::move(body);
  return a;
}

FakeAnswer typed_answer(int status, std::string_view content_type, std::string body) {
  return status_answer(status, std::move(body)).with("Content-Type", content_type);
}

FakeAnswer not_found_answer() {
  return json_answer(404, R"({"success":false,"status_code":34,"status_message":"The resource you requested could not be found."})");
}

FakeAnswer unauthorized_answer() {
  return json_answer(401, R"({"status_code":7,"status_message":"Invalid API key: You must be granted a valid key.","success":false})");
}

// Retry-After is added only when a value is given, so a test can also script a 429 that lacks it.
FakeAnswer rate_limited_answer(std::optional<std::string> retry_after) {
  FakeAnswer a = json_answer(
      429, R"({"status_code":25,"status_message":"Your request count (#) is over the allowed limit of (40).","success":false})");
  if (retry_after) a = std::move(a).with("Retry-After", *retry_after);
  return a;
}

FakeAnswer redirect_answer(int status, std::string location) {
  return status_answer(status).with("Location", location);
}

FakeAnswer image_answer(std::string bytes) { return typed_answer(200, "image/jpeg", std::move(bytes)); }

namespace tmdb_fixtures {

// Canned JSON bodies that tests pass to json_answer; the server sends them as given.
const char* const kSearchMovie = R"({"page":1,"results":[
 {"adult":false,"backdrop_path":null,"genre_ids":[878,18],"id":535167,"original_language":"zh",
  "original_title":"流浪地球","overview":"太阳即将毁灭。","popularity":31.5,"poster_path":"/p1.jpg",
  "release_date":"2019-02-05","title":"流浪地球","video":false,"vote_average":7.3,"vote_count":2100},
 {"adult":false,"id":42,"original_language":"en","original_title":"Other","poster_path":null,
  "release_date":"","title":"另一部","vote_average":0}],
 "total_pages":1,"total_results":2})";

const char* const kSearchTv = R"({"page":1,"results":[
 {"id":1396,"name":"绝命毒师","original_name":"Breaking Bad","first_air_date":"2008-01-20","poster_path":null,
  "origin_country":["US"],"vote_average":8.9}],
 "total_pages":1,"total_results":1})";

const char* const kMovie = R"({"adult":false,"backdrop_path":"/b.jpg","belongs_to_collection":null,
 "genres":[{"id":878,"name":"科幻"},{"id":18,"name":"剧情"}],"id":535167,"original_language":"zh",
 "overview":"太阳即将毁灭。","popularity":31.523,"poster_path":null,"release_date":"2019-02-05",
 "title":"流浪地球","vote_average":7.8,"vote_count":2100,
 "credits":{"cast":[{"id":1,"name":"吴京","character":"刘培强"}],"crew":[]},
 "images":{"backdrops":[],"logos":[],"posters":[{"file_path":"/x.jpg","iso_639_1":null}]}})";

const char* const kTv = R"({"adult":false,"first_air_date":"2008-01-20","genres":[{"id":18,"name":"剧情"}],
 "id":1396,"name":"绝命毒师","original_language":"en","overview":"一位化学老师……","popularity":400.25,
 "poster_path":"/tv.jpg","seasons":[{"id":1,"season_number":0},{"id":2,"season_number":1}],"vote_average":8.9,
 "credits":{"cast":[]},"images":{"posters":[]}})";

const char* const kSeason = R"({"_id":"5","air_date":"2008-01-20","episodes":[{"episode_number":1},{"episode_number":2},
 {"episode_number":3}],"id":3572,"name":"第 1 季","overview":"","poster_path":"/s1.jpg","season_number":1,
 "credits":{"cast":[]},"images":{"posters":[]}})";

const char* const kEpisode = R"({"air_date":"2008-01-27","episode_number":2,"id":62086,"name":"猫在袋子里",
 "overview":"","season_number":1,"still_path":null,"vote_average":8.2,"credits":{"cast":[]},"images":{"stills":[]}})";

const char* const kCollection = R"({"id":10,"name":"星球大战（系列）","overview":"","poster_path":"/c.jpg",
 "backdrop_path":null,"parts":[{"id":11,"title":"星球大战"}],"images":{"posters":[]}})";

const char* const kPosters = R"({"id":535167,"backdrops":[],"logos":[],"posters":[
 {"aspect_ratio":0.667,"height":3000,"iso_639_1":"zh","file_path":"/first.jpg","vote_average":5.3,"vote_count":4,"width":2000},
 {"aspect_ratio":0.667,"height":1500,"iso_639_1":null,"file_path":"/second.jpg","vote_average":0,"vote_count":0,"width":1000}]})";

const char* const kStills = R"({"id":62086,"stills":[
 {"aspect_ratio":1.778,"height":1080,"iso_639_1":null,"file_path":"/still.jpg","vote_average":0,"vote_count":0,"width":1920}]})";

}  // namespace tmdb_fixtures

// Header names compare case-insensitively and the first match wins. param below compares exactly,
// also first match.
std::optional<std::string> FakeRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (lib::web::iequals(k, name)) return v;
  return std::nullopt;
}

std::optional<std::string> FakeRequest::param(std::string_view name) const {
  for (const auto& [k, v] : params)
    if (k == name) return v;
  return std::nullopt;
}

// Maps a concrete path to its route template, or to "" when no template fits. A trailing "images"
// segment is set aside before counting. For example "/3/tv/1396/season/1/images" has 6 segments, n
// is 5, and the result is "/3/tv/{id}/season/{s}/images".
std::string tmdb_route(std::string_view path) {
  const auto s = segments(path);
  if (s.size() == 4 && s[0] == "t" && s[1] == "p" && !s[2].empty() && !s[3].empty()) return "/t/p/{size}/{file}";
  // After this guard s[1] and s.back() are always valid.
  if (s.size() < 2 || s[0] != "3") return "";
  if (s.size() == 3 && s[1] == "search" && (s[2] == "movie" || s[2] == "tv")) return "/3/search/" + std::string(s[2]);
  const bool images = s.back() == "images";
  const size_t n = s.size() - (images ? 1 : 0);
  const std::string tail = images ? "/images" : "";
  if ((s[1] == "movie" || s[1] == "collection") && n == 3 && is_number(s[2]))
    return "/3/" + std::string(s[1]) + "/{id}" + tail;
  if (s[1] != "tv" || n < 3 || !is_number(s[2])) return "";
  if (n == 3) return "/3/tv/{id}" + tail;
  if (n == 5 && s[3] == "season" && is_number(s[4])) return "/3/tv/{id}/season/{s}" + tail;
  if (n == 7 && s[3] == "season" && is_number(s[4]) && s[5] == "episode" && is_number(s[6]))
    return "/3/tv/{id}/season/{s}/episode/{e}" + tail;
  return "";
}

// Shared by FakeTmdb and every server thread. mu guards every container and the connections
// counter, while stopping is atomic so loops can read it without the lock.
struct FakeTmdb::State {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::map<std::string, std::vector<FakeAnswer>> scripts;
  std::map<std::string, size_t> served;
  std::vector<FakeRequest> log;
  std::set<int> open_fds;
  std::vector<std::thread> threads;
  int connections = 0;
  std::atomic<bool> stopping{false};
  int listen_fd = -1;
  int wake_fd = -1;
  std::thread acceptor;

  // Answers are keyed by path without the query. They are served in order, and the last one
  // repeats: a script of [429, 200] gives 429 once, then 200 for every later request. An
  // unscripted or empty path gets the 404 answer.
  FakeAnswer next_answer(const std::string& path) {
    std::lock_guard lock(mu);
    auto it = scripts.find(path);
    if (it == scripts.end() || it->second.empty()) return not_found_answer();
    size_t& n = served[path];
    const auto& list = it->second;
    FakeAnswer a = list[std::min(n, list.size() - 1)];
    ++n;
    return a;
  }

  // Reads what is there into buf; false at the end of the connection or when stopping.
  bool read_more(int fd, std::string& buf) {
    // Reads at most 16 KiB per call. A timeout just polls again, which is where stopping is
    // checked.
    while (!stopping) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(kPoll.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return false;
      if (r == 0) continue;
      char tmp[16384];
      ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf.append(tmp, static_cast<size_t>(n));
      return true;
    }
    return false;
  }

  // Waits until the client closes or sends something, the server stops, or a long while.
  void stall(int fd) {
    const auto until = std::chrono::steady_clock::now() + kLongestStall;
    while (!stopping && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(kPoll.count()));
      if (r < 0 && errno == EINTR) continue;
      // Any nonzero poll result ends the stall, including data, hangup or error.
      if (r != 0) return;
    }
  }

  // Sends the answer; false when the connection is to be closed afterwards.
  bool answer(int fd, const FakeAnswer& a, bool client_close) {
    // Nothing at all is sent, and the connection is then closed.
    if (a.stall_before_head) {
      stall(fd);
      return false;
    }
    std::string head = a.head;
    std::string body;
    switch (a.framing) {
      case FakeAnswer::Framing::Length:
        head += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
        body = a.body;
        break;
      // The body is split into 64 KiB chunks with hex sizes. 70000 bytes go as "10000\r\n" with
      // 65536 bytes, then "1170\r\n" with 4464 bytes, then the "0\r\n\r\n" terminator.
      case FakeAnswer::Framing::Chunked: {
        head += "Transfer-Encoding: chunked\r\n";
        constexpr size_t kChunk = 65536;
        for (size_t off = 0; off < a.body.size(); off += kChunk) {
          const size_t n = std::min(kChunk, a.body.size() - off);
          char size[32];
          std::snprintf(size, sizeof size, "%zx\r\n", n);
          body += size;
          body.append(a.body, off, n);
          body += "\r\n";
        }
        body += "0\r\n\r\n";
        break;
      }
      // No length header is sent, so closing the connection is what marks the end of the body.
      case FakeAnswer::Framing::UntilClose:
        body = a.body;
        break;
    }
    // A client asking to close ends the connection too, but only a scripted close adds the
    // Connection: close header.
    const bool close = a.close || client_close || a.framing == FakeAnswer::Framing::UntilClose;
    if (a.close) head += "Connection: close\r\n";
    head += "\r\n";
    if (!send_all(fd, head)) return false;
    // The cut counts bytes of the framed body, chunk markers included, and the connection is
    // closed right after.
    if (a.close_after) {
      (void)send_all(fd, std::string_view(body).substr(0, std::min(*a.close_after, body.size())));
      return false;
    }
    if (a.stall_after) {
      if (send_all(fd, std::string_view(body).substr(0, std::min(*a.stall_after, body.size())))) stall(fd);
      return false;
    }
    if (!send_all(fd, body)) return false;
    return !close;
  }

  // Handles requests one after another on one connection, with a fresh parser each time. Bytes
  // left in buf after one request feed the next, so pipelined requests are kept. Header and body
  // limits are 64 KiB and 1 MiB, and any parse error other than need_more closes the connection.
  void serve(int fd, int conn) {
    std::string buf;
    bool open = true;
    while (open && !stopping) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(64 * 1024);
      parser.body_limit(1 << 20);
      boost::system::error_code ec;
      bool done = false;
      while (!done) {
        if (!buf.empty()) {
          const size_t used = parser.put(boost::asio::buffer(buf.data(), buf.size()), ec);
          buf.erase(0, used);
          if (ec == http::error::need_more) {
            ec = {};
          } else if (ec) {
            open = false;
            break;
          }
          if (parser.is_done()) {
            done = true;
            break;
          }
          // When the parser took nothing it needs more input, so the loop falls through to
          // read_more instead of spinning.
          if (used > 0) continue;
        }
        if (!read_more(fd, buf)) {
          open = false;
          break;
        }
      }
      if (!done) break;
      const auto& msg = parser.get();
      FakeRequest req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      const size_t q = req.target.find('?');
      req.path = req.target.substr(0, q);
      req.raw_query = q == std::string::npos ? "" : req.target.substr(q + 1);
      req.route = tmdb_route(req.path);
      for (auto& [k, v] : lib::web::parse_query(req.raw_query).items) req.params.emplace_back(k, v);
      for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      req.connection = conn;
      const bool client_close = !msg.keep_alive();
      // The request is logged and waiters are woken before the answer is written. A test waiting
      // on the count therefore also wakes for stalled or truncated answers.
      FakeAnswer a = next_answer(req.path);
      {
        std::lock_guard lock(mu);
        log.push_back(std::move(req));
      }
      cv.notify_all();
      open = answer(fd, a, client_close);
    }
    // The fd leaves open_fds under the lock before it is closed, so the destructor never shuts
    // down an fd that this thread has already closed.
    std::lock_guard lock(mu);
    open_fds.erase(fd);
    ::close(fd);
  }

  // Waits with no timeout on both the listening socket and wake_fd. The destructor's write to
  // wake_fd is what ends the wait.
  void accept_loop() {
    while (!stopping) {
      pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      int r = ::poll(p, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || stopping) return;
      if (!(p[0].revents & POLLIN)) continue;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mu);
      // Connections are numbered from 1 and each request records its number, so tests can see
      // whether a client reused a connection.
      const int conn = ++connections;
      open_fds.insert(fd);
      threads.emplace_back([this, fd, conn] { serve(fd, conn); });
    }
  }
};

// Port 0 lets the kernel choose, and getsockname reads the chosen port back. Socket, bind or
// listen failure throws.
FakeTmdb::FakeTmdb() : state_(std::make_shared<State>()) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = 0;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  state_->listen_fd = fd;
  state_->wake_fd = ::eventfd(0, EFD_CLOEXEC);
  // The thread holds a raw State pointer. That is enough because the destructor joins it before
  // state_ is released.
  state_->acceptor = std::thread([s = state_.get()] { s->accept_loop(); });
}

// Order matters: set stopping, wake and join the acceptor so no new thread can start, shut down
// open sockets to break blocked reads, then join the connection threads outside the lock, since
// their exit path takes it.
FakeTmdb::~FakeTmdb() {
  State& s = *state_;
  s.stopping = true;
  const uint64_t one = 1;
  (void)!::write(s.wake_fd, &one, sizeof one);
  s.acceptor.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(s.mu);
    for (int fd : s.open_fds) ::shutdown(fd, SHUT_RDWR);
    threads.swap(s.threads);
  }
  for (auto& t : threads) t.join();
  ::close(s.listen_fd);
  ::close(s.wake_fd);
}

// The API base ends in /3 while the image base has no path, matching the route templates above.
std::string FakeTmdb::api_base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/3"; }
std::string FakeTmdb::image_base() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::map<std::string, std::string> FakeTmdb::env() const {
  return {{"MEDIA_TMDB_API_BASE", api_base()},
          {"MEDIA_TMDB_IMAGE_BASE", image_base()},
          {"MEDIA_TMDB_AUTHORIZATION", "test-token"}};
}

// Replacing a script resets its served count, so the next request gets the first new answer.
void FakeTmdb::on(const std::string& path, std::vector<FakeAnswer> answers) {
  std::lock_guard lock(state_->mu);
  state_->scripts[path] = std::move(answers);
  state_->served[path] = 0;
}

// Returns a copy taken under the lock, so it can be read while serving goes on.
std::vector<FakeRequest> FakeTmdb::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->log;
}

size_t FakeTmdb::request_count() const {
  std::lock_guard lock(state_->mu);
  return state_->log.size();
}

// True once at least n requests are logged, false if the limit passes first.
bool FakeTmdb::wait_for(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, limit, [&] { return state_->log.size() >= n; });
}

// Counts accepted connections, including closed ones.
int FakeTmdb::connections() const {
  std::lock_guard lock(state_->mu);
  return state_->connections;
}

}  // namespace testsupport
