// The libcurl wrapper against the stand-in server on loopback: schemes and redirects, body
// caps, the split between failures before and after the answer's headers, header capture,
// proxies and the handle pool.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_tmdb/fake_tmdb.hpp"
#include "lib/curl/curl.hpp"
#include "support/support.hpp"

using lib::curl::Answer;
using lib::curl::Client;
using lib::curl::Proxy;
using lib::curl::Request;
using testsupport::FakeAnswer;
using testsupport::FakeTmdb;

namespace {

// The URL is built on image_base, which has no "/3" suffix, so path is exactly the path scripted
// with f.on.
Request to(const FakeTmdb& f, const std::string& path) {
  Request r;
  r.url = f.image_base() + path;
  return r;
}

// Gives the failure's text for assertion messages, or a placeholder when there is none.
std::string reason(const Answer& a) { return a.failure ? a.failure->reason : "(no failure)"; }

// libcurl's process-wide set-up, once, before any test starts a thread.
const bool curl_ready = [] { return lib::curl::global_init().has_value(); }();

// A short limit that ends the stalls the server is told to make.
constexpr auto kStallLimit = std::chrono::seconds(2);

}  // namespace

// Two fields named Retry-After in different case are sent; capture keeps the first, trimmed, and
// keeps nothing for names not listed.
TEST(Curl, PlainAnswerWithCapturedHeaders) {
  ASSERT_TRUE(curl_ready);
  FakeTmdb f;
  f.on("/a", testsupport::status_answer(200, "hello")
                 .with("retry-after", " 7 ")
                 .with("Retry-After", "9")
                 .with("X-Other", "x"));
  Client c;
  Request r = to(f, "/a");
  r.capture = {"Retry-After", "X-Missing"};
  const Answer a = c.get(r);
  ASSERT_TRUE(a.ok()) << reason(a);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "hello");
  // The first of two, names without regard to case, blanks trimmed.
  ASSERT_NE(a.header("Retry-After"), nullptr);
  EXPECT_EQ(*a.header("retry-after"), "7");
  EXPECT_EQ(a.header("X-Missing"), nullptr);
  EXPECT_EQ(a.header("X-Other"), nullptr);  // not asked for
}

TEST(Curl, RedirectsFollowedWithinTheLimitAndOnlyToHttp) {
  FakeTmdb f, other;
  other.on("/end", testsupport::status_answer(200, "there"));
  // A redirect's own headers are not the answer's: the captured value starts afresh.
  f.on("/hop", testsupport::redirect_answer(302, other.image_base() + "/end").with("Retry-After", "3"));
  // Each /chainN redirects to /chainN+1; with /chain10 scripted to answer 200, a request to
  // /chain0 takes ten redirects, so the default limit must admit ten.
  for (int i = 0; i < 11; ++i)
    f.on("/chain" + std::to_string(i), testsupport::redirect_answer(302, "/chain" + std::to_string(i + 1)));
  f.on("/chain10", testsupport::status_answer(200, "ten hops"));
  f.on("/chain11", testsupport::status_answer(200, "eleven hops"));
  f.on("/ftp", testsupport::redirect_answer(302, "ftp://127.0.0.1:" + std::to_string(f.port()) + "/x"));
  Client c;

  Request hop = to(f, "/hop");
  hop.capture = {"Retry-After"};
  hop.headers = {{"Authorization", "Bearer secret"}};
  Answer a = c.get(hop);
  ASSERT_TRUE(a.ok()) << reason(a);
  EXPECT_EQ(a.body, "there");
  // The Retry-After of the 302 was dropped when the redirect was followed, and the final answer
  // has none.
  EXPECT_EQ(a.header("Retry-After"), nullptr);
  // Another port is another origin: the token stays behind.
  ASSERT_EQ(other.request_count(), 1u);
  EXPECT_FALSE(other.requests()[0].header("Authorization").has_value());
  EXPECT_EQ(f.requests()[0].header("Authorization").value_or(""), "Bearer secret");

  a = c.get(to(f, "/chain0"));
  ASSERT_TRUE(a.ok()) << reason(a);
  EXPECT_EQ(a.body, "ten hops");

  Request eleven = to(f, "/chain0");
  // Nine allowed redirects are one short of the ten needed, so the request fails before any final
  // answer and the status stays 0.
  eleven.max_redirects = 9;
  a = c.get(eleven);
  ASSERT_FALSE(a.ok());
  EXPECT_FALSE(a.failure->after_answer);
  EXPECT_EQ(a.status, 0);

  Request none = to(f, "/chain0");
  // Zero means no redirect is followed: the 302 itself comes back as a successful answer.
  none.max_redirects = 0;
  a = c.get(none);
  ASSERT_TRUE(a.ok()) << reason(a);
  EXPECT_EQ(a.status, 302);

  a = c.get(to(f, "/ftp"));
  ASSERT_FALSE(a.ok());
  EXPECT_FALSE(a.failure->after_answer);
  EXPECT_NE(a.failure->reason.find("ftp"), std::string::npos) << a.failure->reason;

  // A direct ftp URL is refused by libcurl's protocol list, and its own text is passed through.
  Request direct;
  direct.url = "ftp://127.0.0.1:" + std::to_string(f.port()) + "/x";
  a = c.get(direct);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.failure->reason, "Protocol \"ftp\" not supported or disabled in libcurl");
}

// Every path exceeds 4096 bytes in its own way: 5000 bytes under each of the three framings, an
// error status whose body still counts, and gzip whose wire size is small but whose decoded
// 100,000 bytes are counted.
TEST(Curl, BodyCapCountsEveryFramingAndTheDecompressedBytes) {
  FakeTmdb f;
  const std::string big(5000, 'x');
  FakeAnswer chunked = testsupport::status_answer(200, big);
  chunked.framing = FakeAnswer::Framing::Chunked;
  FakeAnswer until_close = testsupport::status_answer(200, big);
  until_close.framing = FakeAnswer::Framing::UntilClose;
  f.on("/length", testsupport::status_answer(200, big));
  f.on("/chunked", chunked);
  f.on("/close", until_close);
  f.on("/error", testsupport::status_answer(500, big));
  // 100,000 zeros travel as about a hundred bytes.
  const auto zipped = testsupport::run({"/bin/sh", "-c", "head -c 100000 /dev/zero | gzip -c"});
  ASSERT_EQ(zipped.status, 0);
  ASSERT_LT(zipped.out.size(), 5000u);
  f.on("/gzip", testsupport::status_answer(200, zipped.out).with("Content-Encoding", "gzip"));

  Client c;
  for (const char* path : {"/length", "/chunked", "/close", "/error", "/gzip"}) {
    SCOPED_TRACE(path);
    Request r = to(f, path);
    r.max_body = 4096;
    const Answer a = c.get(r);
    ASSERT_FALSE(a.ok());
    EXPECT_TRUE(a.failure->body_too_large);
    EXPECT_TRUE(a.failure->after_answer);
    EXPECT_EQ(a.failure->reason, "response body larger than 4096 bytes");
    EXPECT_LE(a.body.size(), 4096u);
  }
  Request exact = to(f, "/length");
  // A cap equal to the body size passes, so the cap is inclusive.
  exact.max_body = big.size();
  const Answer a = c.get(exact);
  ASSERT_TRUE(a.ok()) << reason(a);
  EXPECT_EQ(a.body, big);

  // Without max_body the decoded 100,000 bytes are accepted and gzip is undone before the body is
  // returned.
  Request unzipped = to(f, "/gzip");
  const Answer z = c.get(unzipped);
  ASSERT_TRUE(z.ok()) << reason(z);
  EXPECT_EQ(z.body, std::string(100000, '\0'));
}

// With refuse_long_length, a Content-Length of 5000 above the cap is refused from the headers
// alone, so on_body never sees a byte and the reason is libcurl's own text.
TEST(Curl, AnnouncedLengthBeyondTheCapIsRefusedBeforeTheBody) {
  FakeTmdb f;
  const std::string big(5000, 'x');
  FakeAnswer chunked = testsupport::status_answer(200, big);
  chunked.framing = FakeAnswer::Framing::Chunked;
  f.on("/length", testsupport::status_answer(200, big));
  f.on("/chunked", chunked);
  Client c;
  Request r = to(f, "/length");
  r.max_body = 4096;
  r.refuse_long_length = true;
  size_t seen = 0;
  r.on_body = [&](std::string_view piece) {
    seen += piece.size();
    return true;
  };
  Answer a = c.get(r);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.failure->reason, "Maximum file size exceeded");
  EXPECT_TRUE(a.failure->body_too_large);
  EXPECT_EQ(seen, 0u);
  // Without a length the cap stops the body as it comes.
  r.url = f.image_base() + "/chunked";
  a = c.get(r);
  ASSERT_FALSE(a.ok());
  EXPECT_TRUE(a.failure->body_too_large);
  EXPECT_LE(seen, 4096u);
}

// silent sends nothing, half sends its head and 4 of 10 body bytes then waits, and cut sends 4
// bytes of a 404 then closes.
TEST(Curl, FailuresBeforeAndAfterTheAnswer) {
  FakeTmdb f;
  FakeAnswer silent = testsupport::status_answer(200, "never");
  silent.stall_before_head = true;
  FakeAnswer half = testsupport::status_answer(200, "0123456789");
  half.stall_after = 4;
  FakeAnswer cut = testsupport::status_answer(404, "0123456789");
  cut.close_after = 4;
  f.on("/silent", silent);
  f.on("/half", half);
  f.on("/cut", cut);
  Client c;

  Request r = to(f, "/silent");
  r.timeout = kStallLimit;
  Answer a = c.get(r);
  ASSERT_FALSE(a.ok());
  EXPECT_FALSE(a.failure->after_answer);
  EXPECT_TRUE(a.failure->timed_out);
  EXPECT_EQ(a.status, 0);

  r = to(f, "/half");
  r.timeout = kStallLimit;
  a = c.get(r);
  ASSERT_FALSE(a.ok());
  EXPECT_TRUE(a.failure->after_answer);
  EXPECT_TRUE(a.failure->timed_out);
  EXPECT_EQ(a.status, 200);

  // A 404 whose body is cut short is reported as a failure after the answer, not as a 404 answer,
  // and it is not a timeout.
  a = c.get(to(f, "/cut"));
  ASSERT_FALSE(a.ok());
  EXPECT_TRUE(a.failure->after_answer);
  EXPECT_FALSE(a.failure->timed_out);
  EXPECT_EQ(a.status, 404);

  // Nothing listens on the discard port of loopback.
  Request refused;
  refused.url = "http://127.0.0.1:9/x";
  a = c.get(refused);
  ASSERT_FALSE(a.ok());
  EXPECT_FALSE(a.failure->after_answer);
  // A refused connection fails before any answer, and the reason names the host and port.
  EXPECT_NE(a.failure->reason.find("127.0.0.1 port 9"), std::string::npos) << a.failure->reason;
}

// After 10 bytes the server stalls, and no overall timeout is set, so only the low-speed check
// (under 1000 bytes in 2 seconds) ends the transfer.
TEST(Curl, LowSpeedLimitEndsATrickle) {
  FakeTmdb f;
  FakeAnswer half = testsupport::status_answer(200, std::string(1000, 'x'));
  half.stall_after = 10;
  f.on("/slow", half);
  Client c;
  Request r = to(f, "/slow");
  r.low_speed_bytes = 1000;
  r.low_speed_time = std::chrono::seconds(2);
  const Answer a = c.get(r);
  ASSERT_FALSE(a.ok());
  EXPECT_TRUE(a.failure->timed_out);
  EXPECT_TRUE(a.failure->after_answer);
}

TEST(Curl, HeaderValuesWithControlBytesNeverLeave) {
  FakeTmdb f;
  Client c;
  struct Row {
    std::string name, value;
    bool sent;
  };
  // CR, LF, NUL and DEL in a value, and a space in a name, must be refused before sending; a tab
  // and UTF-8 bytes are allowed.
  const std::vector<Row> rows = {
      {"Authorization", "Bearer a\r\nX-Injected: 1", false},
      {"Authorization", "Bearer a\nb", false},
      {"Authorization", std::string("Bearer a\0b", 10), false},
      {"Authorization", "Bearer a\x7f", false},
      {"Bad Name", "v", false},
      {"Authorization", "Bearer a\tb", true},
      {"Authorization", "Bearer 令牌", true},
  };
  size_t sent = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    Request r = to(f, "/h");
    r.headers = {{row.name, row.value}};
    const Answer a = c.get(r);
    if (row.sent) {
      ++sent;
      EXPECT_EQ(a.status, 404);
      continue;
    }
    // Refused values never reach the failure text, so the token does not leak into logs.
    ASSERT_FALSE(a.ok());
    EXPECT_FALSE(a.failure->after_answer);
    EXPECT_EQ(a.failure->reason.find("Bearer"), std::string::npos);
    if (row.name == "Authorization")
      EXPECT_EQ(a.failure->reason, "net/http: invalid header field value for \"Authorization\"");
    else
      EXPECT_EQ(a.failure->reason, "net/http: invalid header field name \"Bad Name\"");
  }
  // The server's count equals the rows that were sent, so no refused header reached the network.
  EXPECT_EQ(f.request_count(), sent);
}

// The server counts connections cumulatively across the three clients: 1 reused for three
// requests, then 2 more without idle keeping, then 2 more for the closing answers.
TEST(Curl, ThePoolKeepsConnections) {
  FakeTmdb f;
  f.on("/p", testsupport::status_answer(200, "p"));
  {
    Client c;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.get(to(f, "/p")).ok());
    EXPECT_EQ(f.connections(), 1);
  }
  {
    // Nothing kept idle: every request opens its own connection.
    Client c(Client::Options{.max_idle = 0});
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(c.get(to(f, "/p")).ok());
    EXPECT_EQ(f.connections(), 3);
  }
  // An answer that closes its connection is not a connection to reuse.
  FakeAnswer closing = testsupport::status_answer(200, "c");
  closing.close = true;
  f.on("/c", closing);
  Client c;
  ASSERT_TRUE(c.get(to(f, "/c")).ok());
  ASSERT_TRUE(c.get(to(f, "/c")).ok());
  EXPECT_EQ(f.connections(), 5);
}

TEST(Curl, Proxies) {
  FakeTmdb f, proxy;
  f.on("/x", testsupport::status_answer(200, "direct"));
  // A proxy receives the absolute URL as the request target, so the proxy server's script is keyed
  // on the full URL.
  proxy.on("http://127.0.0.1:" + std::to_string(f.port()) + "/x", testsupport::status_answer(200, "proxied"));
  Client c;
  Request r = to(f, "/x");
  r.proxy = Proxy::use(proxy.image_base());
  Answer a = c.get(r);
  ASSERT_TRUE(a.ok()) << reason(a);
  EXPECT_EQ(a.body, "proxied");
  ASSERT_EQ(proxy.request_count(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "http://127.0.0.1:" + std::to_string(f.port()) + "/x");

  // CTest runs this suite with http_proxy naming a port where nothing listens.
  const char* env = std::getenv("http_proxy");
  const char* no_proxy = std::getenv("no_proxy");
  const char* no_proxy_upper = std::getenv("NO_PROXY");
  if (env == nullptr || std::string(env) != "http://127.0.0.1:9" || (no_proxy && *no_proxy) ||
      (no_proxy_upper && *no_proxy_upper))
    GTEST_SKIP() << "run by ctest to see the environment's proxy";
  // Proxy::none ignores the environment and reaches f directly, while Proxy::environment uses the
  // dead proxy and fails before any answer.
  r.proxy = Proxy::none();
  a = c.get(r);
  ASSERT_TRUE(a.ok()) << reason(a);
  EXPECT_EQ(a.body, "direct");
  r.proxy = Proxy::environment();
  a = c.get(r);
  ASSERT_FALSE(a.ok());
  EXPECT_FALSE(a.failure->after_answer);
}

// check_url checks syntax only: ftp passes here and is refused at request time, while an
// out-of-range port or an empty string fails.
TEST(Curl, CheckUrl) {
  EXPECT_TRUE(lib::curl::check_url("http://127.0.0.1:1/3/movie/1?api_key="));
  EXPECT_TRUE(lib::curl::check_url("ftp://host/x"));  // the protocol list refuses it later
  auto bad = lib::curl::check_url("http://127.0.0.1:99999/3");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().msg, "Port number was not a decimal number between 0 and 65535");
  EXPECT_FALSE(lib::curl::check_url(""));
}
