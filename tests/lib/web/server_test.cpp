#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
  l.header_timeout = 10'000ms;
  l.body_timeout = 10'000ms;
  l.idle_timeout = 10'000ms;
  return l;
}

// Echoes method, path and body; "/throw" fails; "/file" sends a file named by ?path.
void echo(const Request& req, Response& res) {
  if (req.path == "/throw") {
    res.headers.set("X-Half", "set before the failure");
    throw std::runtime_error("handler exploded");
  }
  if (req.path == "/file") {
    serve_path(req, res, std::string(req.query.get("path")));
    return;
  }
  write_body(res, 200, std::string(method_name(req.method)) + " " + req.path + " [" + req.body + "]", "text/plain");
}

class ServerTest : public ::testing::Test {
 protected:
  void start(ServerOptions opts = {}, RequestHandler h = echo) {
    auto s = Server::listen("127.0.0.1:0", std::move(h), opts);
    ASSERT_TRUE(s.has_value()) << s.error().msg;
    server_ = std::move(*s);
    port_ = server_->port();
    thread_ = std::thread([this] { (void)server_->serve(); });
  }
  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  ServerOptions opts_with(Limits l) {
    ServerOptions o;
    o.limits = l;
    return o;
  }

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
      std::this_thread::sleep_for(100ms);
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

TEST_F(ServerTest, ConnectionsBeyondTheCapWait) {
  Limits l = relaxed_limits();
  l.max_connections = 2;
  l.idle_timeout = 30'000ms;
  start(opts_with(l));
  auto first = std::make_unique<HttpConnection>(port_);
  HttpConnection second(port_);
  // Both are served (each answers), so both hold a slot.
  first->send("GET /a HTTP/1.1\r\n" + host_line(port_) + "\r\n");
  second.send("GET /b HTTP/1.1\r\n" + host_line(port_) + "\r\n");
  ASSERT_EQ(first->read().status, 200);
  ASSERT_EQ(second.read().status, 200);

  HttpConnection third(port_);  // completes in the backlog
  third.send("GET /c HTTP/1.1\r\n" + host_line(port_) + "\r\n");
  EXPECT_FALSE(third.readable_within(300));
  EXPECT_EQ(server_->active_connections(), 2u);
  first.reset();  // frees a slot
  HttpResponse res = third.read();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "GET /c []");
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
