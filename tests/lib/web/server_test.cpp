#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "lib/web/file_answer.hpp"
#include "lib/web/router.hpp"
#include "lib/web/server.hpp"
#include "support/http_client.hpp"
#include "support/support.hpp"

using namespace lib::web;
using testsupport::HttpConnection;
using testsupport::HttpResponse;
using namespace std::chrono_literals;

namespace {

// For the tests of the time limits themselves.
Limits short_limits() {
  Limits l;
  l.header_timeout = 300ms;
  l.body_timeout = 1000ms;
  l.idle_timeout = 300ms;
  return l;
}

// For every other test: limits no busy machine reaches between two steps of a test, yet
// short enough that connections left open end soon after it.
Limits relaxed_limits() {
  Limits l;
  l.first_byte_timeout = 10'000ms;
  l.header_timeout = 10'000ms;
  l.body_timeout = 10'000ms;
  l.idle_timeout = 10'000ms;
  return l;
}

// Echoes method, path and body; "/throw" fails; "/file" sends a file named by ?path;
// "/big" answers ?mib MiB of text.
void echo(const Request& req, Response& res) {
  if (req.path == "/throw") {
    res.headers.set("X-Half", "set before the failure");
    throw std::runtime_error("handler exploded");
  }
  if (req.path == "/file") {
    serve_path(req, res, std::string(req.query.get("path")));
    return;
  }
  if (req.path == "/big") {
    write_body(res, 200, std::string(std::stoul(std::string(req.query.get("mib"))) << 20, 'b'), "text/plain");
    return;
  }
  write_body(res, 200, std::string(method_name(req.method)) + " " + req.path + " [" + req.body + "]", "text/plain");
}

// Holds requests to "/hold" until opened, so their connections have a request in progress.
class Gate {
 public:
  void pass() {
    std::unique_lock lk(mx_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lk, [&] { return open_; });
    --waiting_;
  }
  void open() {
    std::lock_guard lk(mx_);
    open_ = true;
    cv_.notify_all();
  }
  // Until n requests wait at the gate (false after 10 s).
  bool waiting(int n) {
    std::unique_lock lk(mx_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mx_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

class ServerTest : public ::testing::Test {
 protected:
  // The echo handler, with "/hold" held at the gate and every path seen remembered.
  void start_gated(ServerOptions opts) {
    start(opts, [this](const Request& req, Response& res) {
      {
        std::lock_guard lk(seen_mx_);
        seen_.push_back(req.path);
      }
      if (req.path == "/hold" || req.path == "/slow/hold") gate_.pass();
      echo(req, res);
    });
  }
  std::vector<std::string> seen() {
    std::lock_guard lk(seen_mx_);
    return seen_;
  }
  void start(ServerOptions opts = {}, RequestHandler h = echo) {
    auto s = Server::listen("127.0.0.1:0", std::move(h), opts);
    ASSERT_TRUE(s.has_value()) << s.error().msg;
    server_ = std::move(*s);
    port_ = server_->port();
    thread_ = std::thread([this] { (void)server_->serve(); });
  }
  void TearDown() override {
    gate_.open();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  ServerOptions opts_with(Limits l) {
    ServerOptions o;
    o.limits = l;
    return o;
  }

  // Until the server counts n open connections.
  ::testing::AssertionResult open_connections(size_t n) {
    return testsupport::WaitFor([&] { return server_->active_connections() == n; }, std::chrono::seconds(10),
                                "the server to count " + std::to_string(n) + " open connections",
                                std::chrono::milliseconds(5));
  }

  Gate gate_;
  std::mutex seen_mx_;
  std::vector<std::string> seen_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  int port_ = 0;
};

std::string host_line(int port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

}  // namespace

TEST_F(ServerTest, RefusesOversizedAndMalformedRequests) {
  start(opts_with(relaxed_limits()));
  std::string host = host_line(port_);
  struct Row { std::string request; int status; };
  const Row rows[] = {
      {"GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(17 * 1024, 'a') + "\r\n\r\n", 431},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 2000000\r\nExpect: 100-continue\r\n\r\n", 413},
      {"GARBAGE\r\n\r\n", 400},
      {"GET /bad%zz HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET / HTTP/1.1\r\n\r\n", 400},  // HTTP/1.1 without Host
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello", 400},
  };
  for (const auto& r : rows) {
    HttpConnection c(port_);
    c.send(r.request);
    // Interim answers are returned too: a refused body must never be invited with 100.
    HttpResponse res = c.read(false, true);
    EXPECT_EQ(res.status, r.status) << r.request.substr(0, 40);
    EXPECT_EQ(res.header("Connection"), "close");
    EXPECT_TRUE(c.closed_within(5000));
  }
}

TEST_F(ServerTest, BodyLimitHoldsForChunkedBodies) {
  start(opts_with(relaxed_limits()));
  HttpConnection c(port_);
  std::string head = "POST /upload HTTP/1.1\r\n" + host_line(port_) + "Transfer-Encoding: chunked\r\n\r\n";
  std::thread sender([&] {
    c.send(head);
    std::string chunk = "10000\r\n" + std::string(0x10000, 'z') + "\r\n";
    for (int i = 0; i < 32; ++i) c.send(chunk);  // 2 MiB
    c.send("0\r\n\r\n");
  });
  HttpResponse res = c.read();
  sender.join();
  EXPECT_EQ(res.status, 413);

  // Exactly the limit passes.
  std::string body(1 << 20, 'b');
  HttpResponse ok = testsupport::http_request(port_, "POST", "/upload", {}, body);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body.size(), std::string("POST /upload []").size() + body.size());
}

TEST_F(ServerTest, ContinueIsSentBeforeReadingAnAcceptedBody) {
  start(opts_with(relaxed_limits()));
  HttpConnection c(port_);
  c.send("POST /echo HTTP/1.1\r\n" + host_line(port_) + "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  HttpResponse interim = c.read(false, true);
  EXPECT_EQ(interim.status, 100);
  c.send("hello");
  HttpResponse res = c.read();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "POST /echo [hello]");
}

TEST_F(ServerTest, DeadlinesCutSlowAndIdleClients) {
  start(opts_with(short_limits()));
  {
    // A header that stops half-way is cut at the header deadline.
    HttpConnection c(port_);
    c.send("GET /slow HTTP/1.1\r\n" + host_line(port_));
    EXPECT_TRUE(c.closed_within(10'000));
    EXPECT_EQ(c.read().status, 0);  // no answer to a request that never arrived
  }
  {
    // An idle keep-alive connection is closed after the idle time.
    HttpConnection c(port_);
    c.send("GET /one HTTP/1.1\r\n" + host_line(port_) + "\r\n");
    EXPECT_EQ(c.read().status, 200);
    EXPECT_TRUE(c.closed_within(10'000));
  }
  {
    // A body that keeps moving may take longer than one body interval in all.
    HttpConnection c(port_);
    c.send("POST /slowbody HTTP/1.1\r\n" + host_line(port_) + "Content-Length: 15\r\n\r\n");
    for (int i = 0; i < 15; ++i) {
      std::this_thread::sleep_for(100ms);  // the slow sender under test
      c.send("x");
    }
    HttpResponse res = c.read();
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "POST /slowbody [xxxxxxxxxxxxxxx]");
  }
}

TEST_F(ServerTest, KeepAlivePipeliningHeadAndRecovery) {
  testsupport::TempDir dir;
  std::string err_path = dir.join("stderr.txt");
  std::FILE* err = std::fopen(err_path.c_str(), "w+");
  ServerOptions o = opts_with(relaxed_limits());
  o.error_out = err;
  start(o);
  std::string host = host_line(port_);
  HttpConnection c(port_);
  // Three requests in one write: a HEAD, a failing handler, a plain GET.
  c.send("HEAD /h HTTP/1.1\r\n" + host + "\r\nGET /throw HTTP/1.1\r\n" + host + "\r\nGET /after HTTP/1.1\r\n" + host +
         "\r\n");
  HttpResponse head = c.read(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(std::string("HEAD /h []").size()));
  HttpResponse failed = c.read();
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "");
  EXPECT_FALSE(failed.has_header("X-Half"));  // nothing of the failed answer leaks out
  HttpResponse after = c.read();
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, "GET /after []");
  std::fclose(err);
  std::string report = testsupport::read_file(err_path);
  EXPECT_NE(report.find("GET /throw: handler exploded"), std::string::npos) << report;
}

// A keep-alive connection goes on after every kind of answer: one sent whole by the thread
// that ran the handler (which then waits for the next request itself), one that filled the
// socket and was finished from the loop, a file body finished by the file threads, and
// requests that came in one write. Several connections at once, each in its own order.
TEST_F(ServerTest, KeepAliveConnectionsGoOnAfterEveryKindOfAnswer) {
  start(opts_with(relaxed_limits()));
  testsupport::TempDir dir;
  std::string data;
  for (int i = 0; i < (4 << 20); ++i) data += static_cast<char>('a' + i % 23);
  std::string path = dir.write("media.bin", data);
  std::string host = host_line(port_);
  struct Step {
    std::string requests;                // sent in one write
    std::vector<std::string> bodies;     // the answers expected, in order
  };
  const std::vector<Step> steps = {
      {"GET /plain HTTP/1.1\r\n" + host + "\r\n", {"GET /plain []"}},
      {"GET /big?mib=2 HTTP/1.1\r\n" + host + "\r\n", {std::string(size_t{2} << 20, 'b')}},
      {"GET /file?path=" + path + " HTTP/1.1\r\n" + host + "\r\n", {data}},
      {"POST /one HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\nabcGET /two HTTP/1.1\r\n" + host + "\r\n",
       {"POST /one [abc]", "GET /two []"}},
      {"GET /file?path=" + path + " HTTP/1.1\r\n" + host + "Range: bytes=5-9\r\n\r\n", {data.substr(5, 5)}},
  };
  constexpr int kConnections = 4;
  constexpr int kRounds = 6;
  std::vector<std::string> failures(kConnections);
  std::vector<std::unique_ptr<HttpConnection>> conns;
  // A small receive buffer: the large answers fill the socket before they are read.
  for (int k = 0; k < kConnections; ++k) conns.push_back(std::make_unique<HttpConnection>(port_, nullptr, 64 * 1024));
  std::vector<std::thread> clients;
  for (int k = 0; k < kConnections; ++k) {
    clients.emplace_back([&, k] {
      HttpConnection& c = *conns[static_cast<size_t>(k)];
      for (int round = 0; round < kRounds && failures[k].empty(); ++round) {
        for (size_t i = 0; i < steps.size(); ++i) {
          const Step& st = steps[(i + static_cast<size_t>(k + round)) % steps.size()];
          c.send(st.requests);
          for (const std::string& want : st.bodies) {
            HttpResponse res = c.read();
            if (res.status / 100 != 2 || res.body != want) {
              failures[k] = "round " + std::to_string(round) + ", status " + std::to_string(res.status) + ", " +
                            std::to_string(res.body.size()) + " bytes instead of " + std::to_string(want.size());
              return;
            }
          }
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  for (int k = 0; k < kConnections; ++k) EXPECT_EQ(failures[k], "") << "connection " << k;
  EXPECT_EQ(server_->active_connections(), size_t{kConnections}) << "every connection stays open between requests";
}

TEST_F(ServerTest, FileBodiesAreSentFromTheFile) {
  start(opts_with(relaxed_limits()));
  testsupport::TempDir dir;
  std::string data;
  for (int i = 0; i < 300000; ++i) data += static_cast<char>('a' + i % 26);
  std::string path = dir.write("media.bin", data);
  std::string target = "/file?path=" + path;
  HttpResponse whole = testsupport::http_request(port_, "GET", target);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, data);
  HttpResponse part = testsupport::http_request(port_, "GET", target, {{"Range", "bytes=100-199,-5"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_NE(part.body.find(data.substr(100, 100)), std::string::npos);
  EXPECT_NE(part.body.find(data.substr(data.size() - 5)), std::string::npos);
  HttpResponse head = testsupport::http_request(port_, "HEAD", target);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(data.size()));
}

TEST_F(ServerTest, APeerThatLeavesDuringAFileBodyEndsOnlyItsConnection) {
  // This process does not ignore SIGPIPE: a file body sent to a closed socket must not
  // raise it.
  start(opts_with(relaxed_limits()));
  testsupport::TempDir dir;
  std::string path = dir.write("big.bin", std::string(8 << 20, 'm'));
  for (int i = 0; i < 5; ++i) {
    HttpConnection c(port_);
    c.send("GET /file?path=" + path + " HTTP/1.1\r\n" + host_line(port_) + "Connection: close\r\n\r\n");
    // Closed before any answer arrives: the server writes into a connection that is gone.
    ::shutdown(c.fd(), SHUT_RDWR);
  }
  HttpResponse after = testsupport::http_request(port_, "GET", "/after");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, "GET /after []");
}

TEST_F(ServerTest, ConnectionsBeyondTheCapWaitWhileEveryOneIsBusy) {
  Limits l = relaxed_limits();
  l.max_connections = 2;
  start_gated(opts_with(l));
  HttpConnection first(port_), second(port_);
  first.send("GET /hold HTTP/1.1\r\n" + host_line(port_) + "\r\n");
  second.send("GET /hold HTTP/1.1\r\n" + host_line(port_) + "\r\n");
  ASSERT_TRUE(gate_.waiting(2));

  HttpConnection third(port_);  // completes in the backlog
  third.send("GET /c HTTP/1.1\r\n" + host_line(port_) + "\r\n");
  EXPECT_FALSE(third.readable_within(300));
  EXPECT_EQ(server_->active_connections(), 2u);
  // Answered, the first two have no request in progress: one of them makes room.
  gate_.open();
  EXPECT_EQ(first.read().status, 200);
  EXPECT_EQ(second.read().status, 200);
  HttpResponse res = third.read();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "GET /c []");
}

TEST_F(ServerTest, SilentClientsGetTheFirstByteLimitAndAnsweredOnesTheKeepAliveWait) {
  Limits l = relaxed_limits();
  l.first_byte_timeout = 200ms;
  l.idle_timeout = 30'000ms;
  start(opts_with(l));
  HttpConnection silent(port_);
  EXPECT_TRUE(silent.closed_within(10'000));
  HttpConnection answered(port_);
  answered.send("GET /one HTTP/1.1\r\n" + host_line(port_) + "\r\n");
  EXPECT_EQ(answered.read().status, 200);
  EXPECT_FALSE(answered.closed_within(1000));  // five first-byte limits later
  answered.send("GET /two HTTP/1.1\r\n" + host_line(port_) + "\r\n");
  EXPECT_EQ(answered.read().body, "GET /two []");
}

TEST_F(ServerTest, AnAnswerThatStopsMovingIsCutOneThatMovesIsNot) {
  Limits l = relaxed_limits();
  // Long enough that a reader starved by a busy machine for a moment is not taken for
  // one that stopped.
  l.write_timeout = 1000ms;
  start(opts_with(l));
  // Pipelined requests for large answers, none of them read: the first answer fills the
  // socket's buffers and then stops moving.
  HttpConnection stuck(port_, nullptr, 16 * 1024);
  std::string many;
  for (int i = 0; i < 50; ++i) many += "GET /big?mib=8 HTTP/1.1\r\n" + host_line(port_) + "\r\n";
  stuck.send(many);
  ASSERT_TRUE(open_connections(1));
  EXPECT_TRUE(open_connections(0)) << "the connection that does not read is still open";
  HttpResponse other = testsupport::http_request(port_, "GET", "/other");
  EXPECT_EQ(other.body, "GET /other []");

  // A reader slower than the socket's buffers but never pausing for the limit gets all.
  HttpConnection slow(port_, nullptr, 16 * 1024);
  slow.send("GET /big?mib=8 HTTP/1.1\r\n" + host_line(port_) + "Connection: close\r\n\r\n");
  std::string got;
  char buf[32 * 1024];
  auto began = std::chrono::steady_clock::now();
  auto last = began;
  std::chrono::steady_clock::duration longest_pause{};
  while (true) {
    ssize_t n = ::recv(slow.fd(), buf, sizeof buf, 0);
    auto now = std::chrono::steady_clock::now();
    longest_pause = std::max(longest_pause, now - last);
    last = now;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    std::this_thread::sleep_for(10ms);  // the slow reader under test
  }
  auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(got.size() - got.find("\r\n\r\n") - 4, size_t{8} << 20)
      << "longest pause between reads "
      << std::chrono::duration_cast<std::chrono::milliseconds>(longest_pause).count() << " ms";
  // Only meaningful when the whole answer took longer than the limit.
  EXPECT_GT(took, l.write_timeout);
}

TEST_F(ServerTest, APausedPlayerResumesWithARange) {
  Limits l = relaxed_limits();
  // The resumed answer has the same limit: a reader starved for a moment must not look
  // like one that paused.
  l.write_timeout = 1000ms;
  start(opts_with(l));
  testsupport::TempDir dir;
  std::string data;
  data.reserve(16 << 20);
  for (int i = 0; data.size() < (16u << 20); ++i) data += std::to_string(i) + ",";
  std::string path = dir.write("film.mp4", data);
  std::string target = "/file?path=" + path;

  // The player reads the start, then pauses longer than the limit: the server closes, and
  // what was on its way still arrives.
  HttpConnection player(port_, nullptr, 16 * 1024);
  player.send("GET " + target + " HTTP/1.1\r\n" + host_line(port_) + "\r\n");
  std::string raw;
  char buf[64 * 1024];
  while (raw.size() < (1u << 20)) {
    ssize_t n = ::recv(player.fd(), buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    raw.append(buf, static_cast<size_t>(n));
  }
  ASSERT_TRUE(open_connections(0)) << "the paused connection stays open";
  while (true) {
    ssize_t n = ::recv(player.fd(), buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ASSERT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\n")) << raw.substr(0, 40);
  std::string have = raw.substr(raw.find("\r\n\r\n") + 4);
  ASSERT_LT(have.size(), data.size());
  EXPECT_EQ(have, data.substr(0, have.size()));

  // On resuming it asks for the rest.
  HttpResponse rest = testsupport::http_request(port_, "GET", target, {{"Range", "bytes=" + std::to_string(have.size()) + "-"}});
  EXPECT_EQ(rest.status, 206);
  EXPECT_EQ(rest.header("Content-Range"),
            "bytes " + std::to_string(have.size()) + "-" + std::to_string(data.size() - 1) + "/" + std::to_string(data.size()));
  EXPECT_EQ(have.size() + rest.body.size(), data.size());
  EXPECT_TRUE(have + rest.body == data);
}

TEST_F(ServerTest, OneAddressCannotTakeEverySlot) {
  Limits l = relaxed_limits();
  l.max_connections = 16;
  l.max_per_address = 4;
  start_gated(opts_with(l));
  // 127.0.0.1 holds its cap with requests in progress.
  std::vector<std::unique_ptr<HttpConnection>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<HttpConnection>(port_));
    held.back()->send("GET /hold HTTP/1.1\r\n" + host_line(port_) + "\r\n");
  }
  ASSERT_TRUE(gate_.waiting(4));
  // Its next connection is closed unanswered; another address is served.
  HttpConnection fifth(port_);
  fifth.send("GET /fifth HTTP/1.1\r\n" + host_line(port_) + "\r\n");
  EXPECT_EQ(fifth.read().status, 0);
  EXPECT_TRUE(fifth.closed_within(10'000));
  HttpConnection other(port_, "127.0.0.2");
  other.send("GET /other HTTP/1.1\r\n" + host_line(port_) + "\r\n");
  EXPECT_EQ(other.read().body, "GET /other []");

  // At its cap with connections that never sent a whole request, the address's oldest one
  // makes room for its new one: the address loses its own connections, nobody else's.
  std::vector<std::unique_ptr<HttpConnection>> silent;
  for (int i = 0; i < 4; ++i) {
    silent.push_back(std::make_unique<HttpConnection>(port_, "127.0.0.3"));
    ASSERT_TRUE(open_connections(6 + i)) << i;  // 4 held, the other address's, and these
  }
  silent.back()->send("GET /partial HTTP/1.1\r\n");
  HttpConnection admitted(port_, "127.0.0.3");
  admitted.send("GET /admitted HTTP/1.1\r\n" + host_line(port_) + "\r\n");
  EXPECT_EQ(admitted.read().body, "GET /admitted []");
  EXPECT_TRUE(silent[0]->closed_within(10'000));
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(silent[i]->closed_within(100)) << i;

  // At its cap with connections that wait between requests, the address's oldest makes
  // room for its new one.
  // A client may read an answer before the server has marked its request ended: each one is
  // awaited, so that the server's order of the idle connections is the order they were made.
  const size_t idle_before = server_->idle_connections();
  std::vector<std::unique_ptr<HttpConnection>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<HttpConnection>(port_, "127.0.0.4"));
    idle.back()->send("GET /idle" + std::to_string(i) + " HTTP/1.1\r\n" + host_line(port_) + "\r\n");
    ASSERT_EQ(idle.back()->read().status, 200) << i;
    ASSERT_TRUE(testsupport::WaitFor([&] { return server_->idle_connections() == idle_before + i + 1; },
                                     std::chrono::seconds(10), "idle connection " + std::to_string(i) +
                                                                   " to have no request in progress"));
  }
  HttpConnection newest(port_, "127.0.0.4");
  newest.send("GET /newest HTTP/1.1\r\n" + host_line(port_) + "\r\n");
  EXPECT_EQ(newest.read().body, "GET /newest []");
  EXPECT_TRUE(idle[0]->closed_within(10'000));
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(idle[i]->closed_within(100)) << i;

  gate_.open();
  for (auto& c : held) EXPECT_EQ(c->read().body, "GET /hold []");
  for (const auto& p : seen()) EXPECT_NE(p, "/fifth");
}

TEST_F(ServerTest, AFullServerClosesTheConnectionLongestWithoutARequest) {
  Limits l = relaxed_limits();
  l.max_connections = 6;
  l.max_per_address = 4;
  start_gated(opts_with(l));
  std::string host = host_line(port_);
  // Oldest first: two that never sent a byte, one answered, two busy, one more answered.
  HttpConnection silent1(port_, "127.0.0.2");
  ASSERT_TRUE(open_connections(1));
  HttpConnection silent2(port_, "127.0.0.2");
  ASSERT_TRUE(open_connections(2));
  HttpConnection answered1(port_, "127.0.0.3");
  answered1.send("GET /a HTTP/1.1\r\n" + host + "\r\n");
  ASSERT_EQ(answered1.read().status, 200);
  HttpConnection busy1(port_, "127.0.0.4"), busy2(port_, "127.0.0.4");
  busy1.send("GET /hold HTTP/1.1\r\n" + host + "\r\n");
  busy2.send("GET /hold HTTP/1.1\r\n" + host + "\r\n");
  ASSERT_TRUE(gate_.waiting(2));
  HttpConnection answered2(port_, "127.0.0.3");
  answered2.send("GET /b HTTP/1.1\r\n" + host + "\r\n");
  ASSERT_EQ(answered2.read().status, 200);
  ASSERT_TRUE(open_connections(6));

  // Each newcomer is served and stays; the others close in the order they went without a
  // request.
  std::vector<std::unique_ptr<HttpConnection>> newcomers;
  auto newcomer = [&](const std::string& path) {
    newcomers.push_back(std::make_unique<HttpConnection>(port_, "127.0.0.5"));
    newcomers.back()->send("GET " + path + " HTTP/1.1\r\n" + host + "\r\n");
    return newcomers.back()->read().body;
  };
  EXPECT_EQ(newcomer("/n1"), "GET /n1 []");
  EXPECT_TRUE(silent1.closed_within(10'000));
  EXPECT_FALSE(silent2.closed_within(100));
  EXPECT_EQ(newcomer("/n2"), "GET /n2 []");
  EXPECT_TRUE(silent2.closed_within(10'000));
  EXPECT_EQ(newcomer("/n3"), "GET /n3 []");
  EXPECT_TRUE(answered1.closed_within(10'000));
  EXPECT_FALSE(answered2.closed_within(100));

  // Requests in progress were never the ones to go.
  gate_.open();
  EXPECT_EQ(busy1.read().body, "GET /hold []");
  EXPECT_EQ(busy2.read().body, "GET /hold []");
}

TEST_F(ServerTest, FramingThatCouldSmuggleARequestIsRefused) {
  start_gated(opts_with(relaxed_limits()));
  std::string host = host_line(port_);
  // The bytes after the header, read as a body by some and as the next request by others.
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\n" + host + "\r\n";
  const std::string chunked_smuggled = std::to_string(smuggled.size()) + "\r\n" + smuggled + "\r\n0\r\n\r\n";
  struct Row {
    std::string head;  // fields after the request line and Host
    std::string version;
    int status;
  };
  const Row rows[] = {
      {"Transfer-Encoding: foo\r\n", "1.1", 400},
      {"Transfer-Encoding: chunked, foo\r\n", "1.1", 400},
      {"Transfer-Encoding: identity\r\n", "1.1", 400},
      {"Transfer-Encoding:\r\n", "1.1", 400},
      {"Transfer-Encoding: chunked, chunked\r\n", "1.1", 400},
      {"Transfer-Encoding: foo\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n", "1.1", 400},
      {"Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", "1.1", 400},
      {"Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", "1.1", 400},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: foo\r\n", "1.1", 400},
      {"Transfer-Encoding: chunked\r\n", "1.0", 400},
      {"Transfer-Encoding: gzip, chunked\r\n", "1.1", 501},
      {"Transfer-Encoding: foo\r\nTransfer-Encoding: chunked\r\n", "1.1", 501},
      {"Host: other.example\r\n", "1.1", 400},
  };
  for (const auto& r : rows) {
    HttpConnection c(port_);
    bool is_chunked = r.head.find("chunked\r\n") != std::string::npos && r.head.find("Content-Length") == std::string::npos;
    c.send("POST /front HTTP/" + r.version + "\r\n" + host + r.head + "\r\n" + (is_chunked ? chunked_smuggled : smuggled));
    std::vector<int> answers;
    while (true) {
      HttpResponse res = c.read();
      if (res.status == 0) break;
      answers.push_back(res.status);
      EXPECT_EQ(res.header("Connection"), "close") << r.head;
      EXPECT_EQ(res.body, r.status == 400 ? "400 Bad Request" : "501 Not Implemented") << r.head;
    }
    EXPECT_EQ(answers, std::vector<int>{r.status}) << r.head;
  }
  for (const auto& p : seen()) EXPECT_NE(p, "/smuggled");
  EXPECT_TRUE(seen().empty()) << "a refused request reached the handler";

  // A plain chunked body, its coding named in any letter case, is one request; the next
  // request on the connection is the next one.
  HttpConnection c(port_);
  c.send("POST /front HTTP/1.1\r\n" + host + "Transfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" +
         "GET /next HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  EXPECT_EQ(c.read().body, "POST /front [hello]");
  EXPECT_EQ(c.read().body, "GET /next []");
  EXPECT_EQ(c.read().status, 0);
}

TEST_F(ServerTest, ClientsBelowTheMinimumRateAreCut) {
  // Each gap between bytes stays far inside its limit; only the rate over a window is low.
  Limits l = relaxed_limits();
  l.write_timeout = 10'000ms;
  l.min_rate = 400;
  l.rate_window = 300ms;
  start(opts_with(l));
  std::string host = host_line(port_);
  struct Row {
    std::string name;
    std::string head;     // sent at once
    std::string trickle;  // then one byte every 20 ms
  };
  const Row rows[] = {
      {"slow header", "GET /h HTTP/1.1\r\n", "X-Slow: " + std::string(400, 'h') + "\r\n\r\n"},
      {"slow body", "POST /b HTTP/1.1\r\n" + host + "Content-Length: 400\r\n\r\n", std::string(400, 'b')},
  };
  for (const auto& r : rows) {
    HttpConnection c(port_);
    c.send(r.head);
    bool cut = false;
    for (char ch : r.trickle) {
      if (c.closed_within(20)) {
        cut = true;
        break;
      }
      if (::send(c.fd(), &ch, 1, MSG_NOSIGNAL) != 1) {
        cut = true;
        break;
      }
    }
    EXPECT_TRUE(cut || c.closed_within(10'000)) << r.name;
  }

  // A reader that takes a large answer a byte at a time: what the server had written is
  // still on its way when it closes, so its side is what is looked at.
  ASSERT_TRUE(open_connections(0));
  HttpConnection reader(port_, nullptr, 4096);
  reader.send("GET /big?mib=16 HTTP/1.1\r\n" + host + "\r\n");
  std::atomic<bool> done{false};
  std::thread reading([&] {
    char byte;
    // The slow reader under test: a byte every 10 ms.
    while (!done && ::recv(reader.fd(), &byte, 1, 0) > 0) std::this_thread::sleep_for(10ms);
  });
  EXPECT_TRUE(open_connections(1));
  EXPECT_TRUE(open_connections(0)) << "a reader below the minimum rate kept its connection";
  done = true;
  ::shutdown(reader.fd(), SHUT_RDWR);
  reading.join();
}

TEST_F(ServerTest, ConnectionsSendingBodiesHoldNoThread) {
  // More connections with a request in progress than a thread per connection ever allowed
  // (its cap was 1024), from a few addresses, each within the address cap: another
  // address is still answered.
  raise_open_file_limit();
  struct rlimit files {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  // Both ends of every connection are in this process.
  if (files.rlim_cur < 2 * 1100 + 256) GTEST_SKIP() << "the descriptor limit is " << files.rlim_cur;
  Limits l = relaxed_limits();
  l.max_per_address = 128;
  start(opts_with(l));
  std::string head = "POST /b HTTP/1.1\r\n" + host_line(port_) + "Content-Length: 10\r\n\r\nx";
  std::vector<std::unique_ptr<HttpConnection>> slow;
  for (int a = 0; a < 10; ++a) {
    std::string source = "127.0.1." + std::to_string(a + 1);
    for (int i = 0; i < 110; ++i) {
      slow.push_back(std::make_unique<HttpConnection>(port_, source.c_str()));
      slow.back()->send(head);
    }
  }
  ASSERT_TRUE(open_connections(slow.size()));
  HttpConnection household(port_, "127.0.0.9");
  household.send("GET /household HTTP/1.1\r\n" + host_line(port_) + "\r\n");
  EXPECT_EQ(household.read().body, "GET /household []");
  // Their bodies end and each is answered.
  for (auto& c : slow) c->send("123456789");
  for (auto& c : slow) EXPECT_EQ(c->read().body, "POST /b [x123456789]");
}

TEST_F(ServerTest, RequestsThatMayWaitLongDoNotHoldTheRequestPool) {
  Limits l = relaxed_limits();
  l.request_threads = 1;
  l.slow_threads = 4;
  ServerOptions o = opts_with(l);
  o.slow_request = [](const Request& req) { return req.path.starts_with("/slow"); };
  start_gated(o);
  std::string host = host_line(port_);
  // Three waits on the pool for long ones: the one thread for the others stays free.
  std::vector<std::unique_ptr<HttpConnection>> waits;
  for (int i = 0; i < 3; ++i) {
    waits.push_back(std::make_unique<HttpConnection>(port_));
    waits.back()->send("GET /slow/hold HTTP/1.1\r\n" + host + "\r\n");
  }
  // The gate counts the requests that wait at it, whatever their path.
  for (int i = 0; i < 3; ++i) {
    HttpConnection quick(port_);
    quick.send("GET /quick HTTP/1.1\r\n" + host + "\r\n");
    EXPECT_EQ(quick.read().body, "GET /quick []") << i;
  }
  gate_.open();
  for (auto& c : waits) EXPECT_EQ(c->read().body, "GET /slow/hold []");
}

TEST_F(ServerTest, RequestLogHidesTokens) {
  testsupport::TempDir dir;
  std::string log_path = dir.join("stdout.txt");
  std::FILE* log = std::fopen(log_path.c_str(), "w+");
  ServerOptions o = opts_with(relaxed_limits());
  o.request_log = true;
  o.log_out = log;
  start(o);
  EXPECT_EQ(testsupport::http_request(port_, "GET", "/mediaserver/1/a%20b.mp4?token=secret.jwt&x=1").status, 200);
  server_->stop();
  thread_.join();
  std::fclose(log);
  std::string line = testsupport::read_file(log_path);
  EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  EXPECT_NE(line.find("| 200 |"), std::string::npos) << line;
  EXPECT_NE(line.find("GET \"/mediaserver/1/a%20b.mp4?token=***&x=1\""), std::string::npos) << line;
  EXPECT_NE(line.find("127.0.0.1:"), std::string::npos) << line;
}

namespace {

// One GET over IPv6 loopback; status 0 when this host has no IPv6.
HttpResponse get_over_ipv6(int port, const std::string& target) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  a.sin6_port = htons(static_cast<uint16_t>(port));
  HttpResponse res;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      std::string raw;
      char buf[4096];
      ssize_t n;
      while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) raw.append(buf, static_cast<size_t>(n));
      if (raw.starts_with("HTTP/1.1 ")) {
        res.status = std::stoi(raw.substr(9, 3));
        size_t body = raw.find("\r\n\r\n");
        if (body != std::string::npos) res.body = raw.substr(body + 4);
      }
    }
  }
  ::close(fd);
  return res;
}

bool host_has_ipv6_loopback() {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

TEST(ServerListen, EveryInterfaceTakesBothAddressFamilies) {
  // The peer as the handler sees it.
  auto peer = [](const Request& req, Response& res) {
    write_body(res, 200, req.remote + (req.peer_loopback ? " loopback" : " remote"), "text/plain");
  };
  for (const char* addr : {"0.0.0.0:0", ":0"}) {
    auto s = Server::listen(addr, peer);
    ASSERT_TRUE(s.has_value()) << addr << ": " << s.error().msg;
    std::unique_ptr<Server> server = std::move(*s);
    std::thread serving([&] { (void)server->serve(); });
    HttpResponse v4 = testsupport::http_request(server->port(), "GET", "/");
    EXPECT_EQ(v4.status, 200) << addr;
    // An IPv4 client of the IPv6 socket reads as its plain IPv4 address.
    EXPECT_TRUE(v4.body.starts_with("127.0.0.1:")) << v4.body;
    EXPECT_TRUE(v4.body.ends_with(" loopback")) << v4.body;
    if (host_has_ipv6_loopback()) {
      HttpResponse v6 = get_over_ipv6(server->port(), "/");
      EXPECT_EQ(v6.status, 200) << addr;
      EXPECT_TRUE(v6.body.starts_with("[::1]:")) << v6.body;
      EXPECT_TRUE(v6.body.ends_with(" loopback")) << v6.body;
    }
    server->stop();
    serving.join();
  }
}

TEST(ServerListen, ErrorsReadLikeTheStandardListener) {
  auto taken = Server::listen("127.0.0.1:0", echo);
  ASSERT_TRUE(taken.has_value());
  int port = (*taken)->port();
  struct Row { std::string addr; std::string err; };
  const Row rows[] = {
      {"127.0.0.1:" + std::to_string(port), "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: address already in use"},
      // Every interface includes the taken one; the address reads as it was given.
      {"0.0.0.0:" + std::to_string(port), "listen tcp 0.0.0.0:" + std::to_string(port) + ": bind: address already in use"},
      {":" + std::to_string(port), "listen tcp :" + std::to_string(port) + ": bind: address already in use"},
      {"::1:8990", "listen tcp: address ::1:8990: too many colons in address"},
      {"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
      {"127.0.0.1:99999", "listen tcp: address 99999: invalid port"},
      {"127.0.0.1:-1", "listen tcp: address -1: invalid port"},
  };
  for (const auto& r : rows) {
    auto s = Server::listen(r.addr, echo);
    ASSERT_FALSE(s.has_value()) << r.addr;
    EXPECT_EQ(s.error().msg, r.err);
  }
}
