// The TMDB client against the stand-in server: the URLs of the twelve calls, the headers,
// every status path with its exact text, the waits after 429 (read from an injected
// sleeper), stalls ended by a small per-attempt limit, redirects and the decoding rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "fake_tmdb/fake_tmdb.hpp"
#include "lib/curl/curl.hpp"
#include "tmdb/client.hpp"

using testsupport::FakeAnswer;
using testsupport::FakeTmdb;
using testsupport::json_answer;
using testsupport::status_answer;
namespace fx = testsupport::tmdb_fixtures;
using namespace std::chrono_literals;

namespace {

// libcurl's global init runs during static initialisation, before any test; each Rig checks that
// it succeeded.
const bool curl_ready = [] { return lib::curl::global_init().has_value(); }();

// These three pairs are expected to reach the server as query parameters, with the comma of the
// second one percent-encoded.
const tmdb::Options kDefaults = {
    {"language", "zh-cn"}, {"append_to_response", "credits,images"}, {"include_adult", "true"}};

// A client on the stand-in server, configured as the process's is, with the waits recorded.
struct Rig {
  // The base URL points at the discard port and is never used: SetAlternateBaseURL switches the
  // client to the alternate base, which is the local FakeTmdb, so every request lands on f.
  FakeTmdb f;
  std::shared_ptr<tmdb::Client> c;
  std::mutex mu;
  std::vector<std::chrono::seconds> waits;

  explicit Rig(std::function<void(tmdb::ClientConfig&)> tweak = {}) {
    EXPECT_TRUE(curl_ready);
    c = tmdb::Client::NewClient({.base = "http://127.0.0.1:9/unused", .alternate = f.api_base(),
                                 .image_server = f.image_base()});
    // Auto retry is on, so a 429 answer is waited out and sent again, as in the process.
    c->SetClientAutoRetry(true);
    c->SetAlternateBaseURL();
    tmdb::ClientConfig cfg;
    // Generous, so a loaded machine never ends a call early; the stall tests set a short one.
    cfg.timeout = 60s;
    // The sleeper records each wait under the mutex instead of sleeping, so the rate-limit tests
    // finish at once and can compare the exact waits.
    cfg.sleep = [this](std::chrono::seconds s) {
      std::lock_guard lock(mu);
      waits.push_back(s);
    };
    // The tweak runs after the defaults, so a test can shorten the timeout.
    if (tweak) tweak(cfg);
    c->SetClientConfig(cfg);
  }

  // Error texts quote the full request URL, and the tests build the expected text from this.
  std::string url(const std::string& path_and_query) const { return f.api_base() + path_and_query; }
};

// It gives the error text for ASSERT messages, or a placeholder when the call succeeded.
std::string err(const lib::Result<tmdb::MovieDetails>& r) { return r ? "(no error)" : r.error().msg; }

}  // namespace

// Each row pairs the path the client must request with whether the call passes its options on;
// GetTVEpisodeImages takes none, so its options are expected to be missing even in the
// with-options pass.
TEST(TmdbClient, TheTwelveCallsAndTheirUrls) {
  Rig r;
  const tmdb::Client& c = *r.c;
  struct Row {
    std::string path;
    bool options;
    std::function<bool(const tmdb::Options&)> call;
  };
  const std::vector<Row> rows = {
      {"/3/search/movie", true, [&](auto& o) { return c.GetSearchMovies("x", o).has_value(); }},
      {"/3/search/tv", true, [&](auto& o) { return c.GetSearchTVShow("x", o).has_value(); }},
      {"/3/movie/7", true, [&](auto& o) { return c.GetMovieDetails(7, o).has_value(); }},
      {"/3/movie/7/images", true, [&](auto& o) { return c.GetMovieImages(7, o).has_value(); }},
      {"/3/tv/-3", true, [&](auto& o) { return c.GetTVDetails(-3, o).has_value(); }},
      {"/3/tv/3/images", true, [&](auto& o) { return c.GetTVImages(3, o).has_value(); }},
      {"/3/tv/3/season/0", true, [&](auto& o) { return c.GetTVSeasonDetails(3, 0, o).has_value(); }},
      {"/3/tv/3/season/2/images", true, [&](auto& o) { return c.GetTVSeasonImages(3, 2, o).has_value(); }},
      {"/3/tv/3/season/2/episode/9223372036854775807", true,
       [&](auto& o) { return c.GetTVEpisodeDetails(3, 2, INT64_MAX, o).has_value(); }},
      {"/3/tv/3/season/2/episode/5/images", false, [&](auto&) { return c.GetTVEpisodeImages(3, 2, 5).has_value(); }},
      {"/3/collection/10", true, [&](auto& o) { return c.GetCollectionDetails(10, o).has_value(); }},
      {"/3/collection/10/images", true, [&](auto& o) { return c.GetCollectionImages(10, o).has_value(); }},
  };
  // A 204 on every path lets each call succeed with an empty record, so only the request is under
  // test.
  for (const auto& row : rows) r.f.on(row.path, status_answer(204));
  // Each call runs twice, with kDefaults and with no options, and each time exactly one request
  // must reach the server.
  for (bool with_options : {true, false}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.path);
      const size_t before = r.f.request_count();
      ASSERT_TRUE(row.call(with_options ? kDefaults : tmdb::Options{}));
      ASSERT_EQ(r.f.request_count(), before + 1);
      const auto req = r.f.requests().back();
      EXPECT_EQ(req.method, "GET");
      EXPECT_EQ(req.path, row.path);
      // An empty route means the request matched none of FakeTmdb's known routes.
      EXPECT_NE(req.route, "") << "not a TMDB route";
      // The key is empty but always there, first.
      const bool search = row.path.starts_with("/3/search/");
      // api_key is always first and sent empty; a search adds query second. The remaining
      // parameters are compared after sorting, so their order does not matter.
      EXPECT_TRUE(req.raw_query.starts_with(search ? "api_key=&query=x" : "api_key=")) << req.raw_query;
      std::vector<std::pair<std::string, std::string>> want = {{"api_key", ""}};
      if (search) want.emplace_back("query", "x");
      if (with_options && row.options) {
        for (const auto& o : kDefaults) want.push_back(o);
      }
      auto got = req.params;
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want);
      if (with_options && row.options) {
        EXPECT_NE(req.raw_query.find("append_to_response=credits%2Cimages"), std::string::npos) << req.raw_query;
      }
    }
  }
}

// Spaces become '+', reserved and non-ASCII bytes are percent-encoded, and ~ - _ . stay as they
// are; an option value gets the same encoding as the query. An empty query is still sent as
// "query=".
TEST(TmdbClient, QueryEscaping) {
  Rig r;
  struct Row {
    std::string query, sent;
  };
  const std::vector<Row> rows = {
      {"The Movie y:2019", "The+Movie+y%3A2019"},
      {"流浪地球", "%E6%B5%81%E6%B5%AA%E5%9C%B0%E7%90%83"},
      {"*'()!", "%2A%27%28%29%21"},
      {"a+b&c=d/e?f#g%h", "a%2Bb%26c%3Dd%2Fe%3Ff%23g%25h"},
      {"tab\tnl\n", "tab%09nl%0A"},
      {"a~b-c_d.e", "a~b-c_d.e"},
      {"", ""},
  };
  r.f.on("/3/search/movie", status_answer(204));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.query);
    ASSERT_TRUE(r.c->GetSearchMovies(row.query, {{"k", row.query}}));
    const auto req = r.f.requests().back();
    EXPECT_EQ(req.raw_query, "api_key=&query=" + row.sent + "&k=" + row.sent);
    // The server-side decoding must give back the original text, for example "The+Movie+y%3A2019"
    // turns back into "The Movie y:2019".
    EXPECT_EQ(req.param("query"), row.query);
  }
}

// Content-Type is sent on every call; Authorization is only sent after SetAuthorization, and then
// as a Bearer token.
TEST(TmdbClient, Headers) {
  Rig r;
  r.f.on("/3/movie/1", json_answer(200, fx::kMovie));
  ASSERT_TRUE(r.c->GetMovieDetails(1, {}));
  auto req = r.f.requests().back();
  EXPECT_EQ(req.header("Content-Type"), "application/json;charset=utf-8");
  EXPECT_FALSE(req.header("Authorization").has_value());

  r.c->SetAuthorization("tok.en");
  ASSERT_TRUE(r.c->GetMovieDetails(1, {}));
  EXPECT_EQ(r.f.requests().back().header("Authorization"), "Bearer tok.en");

  // A token with a line break would add a header line of its own: every call refuses it, and
  // the error does not quote it.
  const size_t before = r.f.request_count();
  // A token containing CR LF makes every call fail before anything is sent: the request count
  // stays the same, and the error quotes the URL but not the token.
  r.c->SetAuthorization("secret\r\nX-Evil: 1");
  auto res = r.c->GetMovieDetails(1, {});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().msg, "Get \"" + r.url("/movie/1?api_key=") +
                                 "\": net/http: invalid header field value for \"Authorization\"");
  auto search = r.c->GetSearchMovies("x", {});
  ASSERT_FALSE(search);
  EXPECT_EQ(search.error().msg.find("secret"), std::string::npos);
  EXPECT_EQ(r.f.request_count(), before);
}

// Each row answers on its own /3/movie/<index> path, so the answers never mix. Error bodies are
// reported as code, success and message when they decode, or as length and body when they do not.
TEST(TmdbClient, StatusPathsAndTheirTexts) {
  Rig r;
  // "<html>" and "</html>" take 13 bytes, so the body is exactly 10240 bytes, and the row expects
  // only its first 4096 to be quoted.
  const std::string html10k = "<html>" + std::string(10240 - 13, 'h') + "</html>";
  // A two-byte character across the 4096-byte cut is left out whole.
  const std::string accents = "x" + [] {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += "é";
    return s;
  }();
  // The message of 5000 m's is expected to be cut to 4096.
  const std::string long_message = "{\"status_code\":1,\"status_message\":\"" + std::string(5000, 'm') + "\"}";
  // The text of a body that is not a TMDB error: its length and the body itself.
  auto undecodable = [](const std::string& body) {
    return "couldn't decode error: (" + std::to_string(body.size()) + ") [" + body + "]";
  };
  struct Row {
    std::string name;
    FakeAnswer answer;
    std::string want;  // the error text, or "" for success
  };
  // Rows of note: an empty body gives "[code]: empty body " followed by the status text, which is
  // empty for 599. Error keys match without regard to case, and the last duplicate wins. A code
  // that is text, 7.0 or 1e2, a success of 1, or trailing text all fall back to the undecodable
  // form. A body over 16777216 bytes fails whatever its status.
  const std::vector<Row> rows = {
      {"ok", json_answer(200, fx::kMovie), ""},
      {"no content", status_answer(204), ""},
      {"404", testsupport::not_found_answer(),
       "code: 34 | success: false | message: The resource you requested could not be found."},
      {"401", testsupport::unauthorized_answer(),
       "code: 7 | success: false | message: Invalid API key: You must be granted a valid key."},
      {"502 empty", status_answer(502), "[502]: empty body Bad Gateway"},
      {"599 empty", status_answer(599), "[599]: empty body "},
      {"500 html", testsupport::typed_answer(500, "text/html", "<html>oops</html>"),
       "couldn't decode error: (17) [<html>oops</html>]"},
      {"error null", json_answer(400, "null"), "code: 0 | success: false | message: "},
      {"error keys folded", json_answer(400, R"({"STATUS_CODE":7,"Success":true})"), "code: 7 | success: true | message: "},
      {"error duplicate", json_answer(400, R"({"status_code":1,"status_code":2})"), "code: 2 | success: false | message: "},
      {"error array", json_answer(400, "[]"), "couldn't decode error: (2) [[]]"},
      {"error text after", json_answer(400, R"({"status_code":7} x)"), undecodable(R"({"status_code":7} x)")},
      {"error code as text", json_answer(400, R"({"status_code":"7"})"), undecodable(R"({"status_code":"7"})")},
      {"error code 7.0", json_answer(400, R"({"status_code":7.0})"), undecodable(R"({"status_code":7.0})")},
      {"error code 1e2", json_answer(400, R"({"status_code":1e2})"), undecodable(R"({"status_code":1e2})")},
      {"error code too big", json_answer(400, R"({"status_code":9223372036854775808})"),
       undecodable(R"({"status_code":9223372036854775808})")},
      {"error success 1", json_answer(400, R"({"success":1})"), undecodable(R"({"success":1})")},
      {"error text", json_answer(400, R"("x")"), undecodable(R"("x")")},
      {"error blanks", json_answer(400, "  "), "couldn't decode error: (2) [  ]"},
      {"error 10 KiB", testsupport::typed_answer(500, "text/html", html10k),
       "couldn't decode error: (10240) [" + html10k.substr(0, 4096) + "]"},
      {"error cut before a character", testsupport::typed_answer(500, "text/plain", accents),
       "couldn't decode error: (6001) [" + accents.substr(0, 4095) + "]"},
      {"error long message", json_answer(400, long_message),
       "code: 1 | success: false | message: " + std::string(4096, 'm')},
      {"200 malformed", json_answer(200, R"({"id":)"), "could not decode the data: invalid JSON: unexpected end of input"},
      {"200 empty", json_answer(200, ""), "could not decode the data: invalid JSON: unexpected end of input"},
      {"200 wrong type", json_answer(200, R"({"id":"5"})"),
       "could not decode the data: invalid JSON value for \"id\": want an integer, got a string"},
      {"200 over the cap", json_answer(200, std::string((16u << 20) + 1, ' ')),
       "could not decode the data: response body larger than 16777216 bytes"},
      {"500 over the cap", status_answer(500, std::string((16u << 20) + 1, 'x')),
       "could not read body response: response body larger than 16777216 bytes"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.name);
    r.f.on("/3/movie/" + std::to_string(i), row.answer);
    auto res = r.c->GetMovieDetails(static_cast<int64_t>(i), {});
    if (row.want.empty()) {
      ASSERT_TRUE(res) << res.error().msg;
    } else {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().msg, row.want);
    }
  }
  // 204: a record with nothing in it.
  r.f.on("/3/movie/1000", status_answer(204));
  auto empty = r.c->GetMovieDetails(1000, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->id, 0);
  EXPECT_EQ(empty->title, "");
  EXPECT_FALSE(empty->belongs_to_collection.has_value());
  // None of these statuses, 4xx and 5xx included, causes a rate-limit wait.
  EXPECT_TRUE(r.waits.empty());
}

// As the rows show, Retry-After is trimmed and may carry '+'. Negative values wait 0 seconds and
// values above 60 wait 60. Anything unparsable, a value beyond int32, or a missing header waits 5;
// with two headers the first one is used.
TEST(TmdbClient, RateLimitWaits) {
  struct Row {
    std::string name;
    std::vector<std::string> retry_after;  // header values, in order
    std::chrono::seconds wait;
  };
  const std::vector<Row> rows = {
      {"12", {"12"}, 12s},
      {"blanks", {" 12 "}, 12s},
      {"plus", {"+12"}, 12s},
      {"negative", {"-1"}, 0s},
      {"zero", {"0"}, 0s},
      {"long", {"100"}, 60s},
      {"int32 max", {"2147483647"}, 60s},
      {"beyond int32", {"2147483648"}, 5s},
      {"word", {"abc"}, 5s},
      {"fraction", {"1.5"}, 5s},
      {"hex", {"0x10"}, 5s},
      {"underscore", {"1_0"}, 5s},
      {"arabic digits", {"١٢"}, 5s},
      {"date", {"Wed, 21 Oct 2015 07:28:00 GMT"}, 5s},
      {"absent", {}, 5s},
      {"two headers", {" 7 ", "9"}, 7s},
  };
  Rig r;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.name);
    FakeAnswer limited = testsupport::rate_limited_answer();
    // with() adds one header per value, so the "two headers" row sends Retry-After twice.
    for (const auto& v : row.retry_after) limited = std::move(limited).with("Retry-After", v);
    const std::string path = "/3/movie/" + std::to_string(i);
    // The answers are served in order: a 429, then the movie. So each row costs two requests and
    // records exactly one wait.
    r.f.on(path, {limited, json_answer(200, fx::kMovie)});
    r.waits.clear();
    const size_t before = r.f.request_count();
    auto res = r.c->GetMovieDetails(static_cast<int64_t>(i), {});
    ASSERT_TRUE(res) << err(res);
    EXPECT_EQ(res->title, "流浪地球");
    EXPECT_EQ(r.waits, std::vector<std::chrono::seconds>{row.wait});
    EXPECT_EQ(r.f.request_count(), before + 2);
  }

  // Six in a row: five waits, then the sixth answer is the call's failure.
  r.waits.clear();
  // A single answer is given to every request, so the call tries six times in all: the first try
  // plus five waits of 1 s. The sixth 429's body then becomes the error.
  r.f.on("/3/movie/100", testsupport::rate_limited_answer("1"));
  size_t before = r.f.request_count();
  auto res = r.c->GetMovieDetails(100, {});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().msg,
            "code: 25 | success: false | message: Your request count (#) is over the allowed limit of (40).");
  EXPECT_EQ(r.waits, std::vector<std::chrono::seconds>(5, 1s));
  EXPECT_EQ(r.f.request_count(), before + 6);

  r.waits.clear();
  // A 429 without a body fails with the status text after "empty body".
  r.f.on("/3/movie/101", status_answer(429));
  res = r.c->GetMovieDetails(101, {});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().msg, "[429]: empty body Too Many Requests");

  // A 429 whose body is cut short is still waited out and sent again.
  FakeAnswer cut = testsupport::rate_limited_answer("2");
  // The 429 body is cut after 3 bytes; the row still expects one wait of 2 s and a successful
  // retry.
  cut.close_after = 3;
  r.waits.clear();
  r.f.on("/3/movie/103", {cut, json_answer(200, fx::kMovie)});
  res = r.c->GetMovieDetails(103, {});
  ASSERT_TRUE(res) << err(res);
  EXPECT_EQ(r.waits, std::vector<std::chrono::seconds>{2s});

  // Without waiting on rate limits the first answer counts.
  r.c->SetClientAutoRetry(false);
  r.waits.clear();
  r.f.on("/3/movie/102", {testsupport::rate_limited_answer("1"), json_answer(200, fx::kMovie)});
  before = r.f.request_count();
  res = r.c->GetMovieDetails(102, {});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().msg.substr(0, 9), "code: 25 ");
  EXPECT_TRUE(r.waits.empty());
  EXPECT_EQ(r.f.request_count(), before + 1);
}

TEST(TmdbClient, StallsAndTransportFailures) {
  // Each attempt is limited to 2 s, so a stalled answer ends quickly.
  Rig r([](tmdb::ClientConfig& cfg) { cfg.timeout = 2s; });
  FakeAnswer silent = json_answer(200, fx::kMovie);
  silent.stall_before_head = true;
  FakeAnswer half = json_answer(200, fx::kMovie);
  half.stall_after = 10;
  FakeAnswer half_error = testsupport::not_found_answer();
  half_error.stall_after = 10;
  FakeAnswer cut = json_answer(200, fx::kMovie);
  cut.close_after = 10;
  // Four ways to fail: no response head at all, a 200 stalled after 10 body bytes, a 404 stalled
  // after 10 bytes, and a 200 closed after 10 bytes. Each one gives a different error prefix
  // below.
  r.f.on("/3/movie/1", silent);
  r.f.on("/3/movie/2", half);
  r.f.on("/3/movie/3", half_error);
  r.f.on("/3/movie/4", cut);

  auto res = r.c->GetMovieDetails(1, {});
  ASSERT_FALSE(res);
  const std::string prefix = "Get \"" + r.url("/movie/1?api_key=") + "\": ";
  EXPECT_TRUE(res.error().msg.starts_with(prefix + "Operation timed out")) << res.error().msg;
  EXPECT_TRUE(res.error().is(lib::ErrKind::Timeout));
  // A timeout before any response head is reported as kind Timeout and is not sent again.
  EXPECT_EQ(r.f.request_count(), 1u);  // never sent again

  res = r.c->GetMovieDetails(2, {});
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().msg.starts_with("could not decode the data: Operation timed out")) << res.error().msg;

  res = r.c->GetMovieDetails(3, {});
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().msg.starts_with("could not read body response: Operation timed out")) << res.error().msg;

  res = r.c->GetMovieDetails(4, {});
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().msg.starts_with("could not decode the data: ")) << res.error().msg;
  EXPECT_EQ(r.f.request_count(), 4u);
  EXPECT_TRUE(r.waits.empty());

  // Nothing listens on the discard port.
  auto off = tmdb::Client::NewClient({.base = "http://127.0.0.1:9/3"});
  res = off->GetMovieDetails(1, {});
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().msg.starts_with("Get \"http://127.0.0.1:9/3/movie/1?api_key=\": Failed to connect to 127.0.0.1 port 9"))
      << res.error().msg;

  // Port 99999 fails while the URL is being set up, so the text has the "could not fetch the url"
  // prefix instead of a quoted URL.
  auto bad_port = tmdb::Client::NewClient({.base = "http://127.0.0.1:99999/3"});
  res = bad_port->GetMovieDetails(1, {});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().msg, "could not fetch the url: Port number was not a decimal number between 0 and 65535");

  auto ftp = tmdb::Client::NewClient({.base = "ftp://127.0.0.1:9/3"});
  res = ftp->GetMovieDetails(1, {});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().msg,
            "Get \"ftp://127.0.0.1:9/3/movie/1?api_key=\": Protocol \"ftp\" not supported or disabled in libcurl");
}

// The 302 leads to a second server, which must not receive the Authorization header; the 301 leads
// to an ftp URL, which is refused.
TEST(TmdbClient, Redirects) {
  Rig r;
  FakeTmdb other;
  other.on("/3/movie/1", json_answer(200, fx::kMovie));
  r.f.on("/3/movie/1", testsupport::redirect_answer(302, other.api_base() + "/movie/1"));
  r.f.on("/3/movie/2", testsupport::redirect_answer(301, "ftp://127.0.0.1/x"));
  // Paths 100 to 110 each redirect to the next number, ending at 111. From 101 that takes ten
  // hops, which is allowed; from 100 it takes eleven, which goes past the limit of 10.
  for (int i = 0; i < 11; ++i)
    r.f.on("/3/movie/" + std::to_string(100 + i), testsupport::redirect_answer(302, "/3/movie/" + std::to_string(101 + i)));
  r.f.on("/3/movie/111", json_answer(200, fx::kMovie));
  r.c->SetAuthorization("tok");

  auto res = r.c->GetMovieDetails(1, {});
  ASSERT_TRUE(res) << err(res);
  ASSERT_EQ(other.request_count(), 1u);
  EXPECT_FALSE(other.requests()[0].header("Authorization").has_value());

  res = r.c->GetMovieDetails(2, {});
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().msg.find("Protocol \"ftp\" not supported"), std::string::npos) << res.error().msg;

  res = r.c->GetMovieDetails(101, {});  // ten hops
  ASSERT_TRUE(res) << err(res);
  res = r.c->GetMovieDetails(100, {});  // eleven
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().msg.starts_with("Get \"" + r.url("/movie/100?api_key=") + "\": Maximum (10) redirects followed"))
      << res.error().msg;
}

// The fixture movie checks the field mapping; vote_average is stored as a float, so widened to
// double it reads 7.800000190734863, not 7.8.
TEST(TmdbClient, Decoding) {
  Rig r;
  r.f.on("/3/movie/1", json_answer(200, fx::kMovie));
  auto m = r.c->GetMovieDetails(1, {});
  ASSERT_TRUE(m) << err(m);
  EXPECT_EQ(m->id, 535167);
  EXPECT_EQ(m->title, "流浪地球");
  EXPECT_EQ(m->poster_path, "");
  EXPECT_FALSE(m->belongs_to_collection.has_value());
  EXPECT_EQ(m->release_date, "2019-02-05");
  EXPECT_EQ(m->original_language, "zh");
  // Widened again, the 32-bit value is what the catalogue keeps.
  EXPECT_EQ(static_cast<double>(m->vote_average), 7.800000190734863);
  EXPECT_EQ(m->popularity, 31.523f);
  ASSERT_EQ(m->genres.size(), 2u);
  EXPECT_EQ(m->genres[1].name, "剧情");

  struct Row {
    std::string name, body;
    std::function<void(const tmdb::MovieDetails&)> check;  // empty: the call fails
  };
  // Nulls, whether as whole fields or as array elements, leave defaults; keys fold case, the last
  // duplicate wins, and text after a 200 body's value is ignored. A float at its maximum is
  // accepted, while 1e39, integers written as 34.0, 1e2 or text, 0 for a bool, and wrong container
  // kinds all fail.
  const std::vector<Row> rows = {
      {"null elements", R"({"genres":[null,{"name":"剧情"}],"belongs_to_collection":{"id":10}})",
       [](const auto& d) {
         ASSERT_EQ(d.genres.size(), 2u);
         EXPECT_EQ(d.genres[0].name, "");
         ASSERT_TRUE(d.belongs_to_collection.has_value());
         EXPECT_EQ(d.belongs_to_collection->id, 10);
       }},
      {"nulls", R"({"title":null,"genres":null,"adult":null,"vote_average":null})",
       [](const auto& d) {
         EXPECT_EQ(d.title, "");
         EXPECT_TRUE(d.genres.empty());
       }},
      {"folded key", R"({"TITLE":"大写"})", [](const auto& d) { EXPECT_EQ(d.title, "大写"); }},
      {"duplicate key", R"({"id":1,"id":2})", [](const auto& d) { EXPECT_EQ(d.id, 2); }},
      {"text after the value", R"({"id":5,"title":"x"}garbage)", [](const auto& d) { EXPECT_EQ(d.id, 5); }},
      {"float limit", R"({"vote_average":3.4028234e38})", [](const auto& d) { EXPECT_GT(d.vote_average, 3e38f); }},
      {"id as text", R"({"id":"5"})", {}},
      {"id 34.0", R"({"id":34.0})", {}},
      {"id 1e2", R"({"id":1e2})", {}},
      {"adult 0", R"({"adult":0})", {}},
      {"collection false", R"({"belongs_to_collection":false})", {}},
      {"genres object", R"({"genres":{}})", {}},
      {"vote beyond float", R"({"vote_average":1e39})", {}},
      {"not an object", R"([1])", {}},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    r.f.on("/3/movie/" + std::to_string(100 + i), json_answer(200, rows[i].body));
    auto res = r.c->GetMovieDetails(static_cast<int64_t>(100 + i), {});
    if (rows[i].check) {
      ASSERT_TRUE(res) << err(res);
      rows[i].check(*res);
    } else {
      ASSERT_FALSE(res);
      EXPECT_TRUE(res.error().msg.starts_with("could not decode the data: invalid JSON value")) << res.error().msg;
    }
  }

  // Search results: absent when missing or null, empty when [].
  r.f.on("/3/search/movie", {json_answer(200, R"({"page":1})"), json_answer(200, R"({"results":null})"),
                             json_answer(200, R"({"results":[]})"), json_answer(200, fx::kSearchMovie), status_answer(204)});
  auto s = r.c->GetSearchMovies("x", {});
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->results.has_value());
  s = r.c->GetSearchMovies("x", {});
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->results.has_value());
  s = r.c->GetSearchMovies("x", {});
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->results.has_value());
  EXPECT_TRUE(s->results->empty());
  s = r.c->GetSearchMovies("x", {});
  ASSERT_TRUE(s);
  ASSERT_EQ(s->results->size(), 2u);
  EXPECT_EQ((*s->results)[0].id, 535167);
  EXPECT_EQ((*s->results)[0].release_date, "2019-02-05");
  EXPECT_EQ((*s->results)[1].title, "另一部");
  s = r.c->GetSearchMovies("x", {});
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->results.has_value());

  // The other records, from the fixtures.
  r.f.on("/3/search/tv", json_answer(200, fx::kSearchTv));
  r.f.on("/3/tv/1396", json_answer(200, fx::kTv));
  r.f.on("/3/tv/1396/season/1", json_answer(200, fx::kSeason));
  r.f.on("/3/tv/1396/season/1/episode/2", json_answer(200, fx::kEpisode));
  r.f.on("/3/tv/1396/season/1/episode/2/images", json_answer(200, fx::kStills));
  r.f.on("/3/tv/1396/images", json_answer(200, fx::kPosters));
  r.f.on("/3/collection/10", json_answer(200, fx::kCollection));
  auto tv = r.c->GetSearchTVShow("绝命毒师", {});
  ASSERT_TRUE(tv);
  ASSERT_EQ(tv->results->size(), 1u);
  EXPECT_EQ((*tv->results)[0].name, "绝命毒师");
  auto show = r.c->GetTVDetails(1396, {});
  ASSERT_TRUE(show);
  EXPECT_EQ(show->seasons.size(), 2u);
  EXPECT_EQ(show->first_air_date, "2008-01-20");
  EXPECT_EQ(show->popularity, 400.25f);
  auto season = r.c->GetTVSeasonDetails(1396, 1, {});
  ASSERT_TRUE(season);
  EXPECT_EQ(season->episodes.size(), 3u);
  EXPECT_EQ(season->season_number, 1);
  EXPECT_EQ(season->name, "第 1 季");
  auto episode = r.c->GetTVEpisodeDetails(1396, 1, 2, {});
  ASSERT_TRUE(episode);
  EXPECT_EQ(episode->episode_number, 2);
  EXPECT_EQ(episode->still_path, "");
  auto stills = r.c->GetTVEpisodeImages(1396, 1, 2);
  ASSERT_TRUE(stills);
  ASSERT_EQ(stills->stills.size(), 1u);
  EXPECT_EQ(stills->stills[0].file_path, "/still.jpg");
  auto posters = r.c->GetTVImages(1396, {});
  ASSERT_TRUE(posters);
  ASSERT_EQ(posters->posters.size(), 2u);
  EXPECT_EQ(posters->posters[0].file_path, "/first.jpg");
  auto coll = r.c->GetCollectionDetails(10, {});
  ASSERT_TRUE(coll);
  EXPECT_EQ(coll->name, "星球大战（系列）");
  EXPECT_EQ(coll->poster_path, "/c.jpg");

  // Seasons are counted, so each must be an object (or null).
  r.f.on("/3/tv/2", json_answer(200, R"({"seasons":[1,2]})"));
  EXPECT_FALSE(r.c->GetTVDetails(2, {}));
  r.f.on("/3/tv/3", json_answer(200, R"({"seasons":[null,{}]})"));
  auto counted = r.c->GetTVDetails(3, {});
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->seasons.size(), 2u);
}

// Three calls, one of them a 404, must reuse a single keep-alive connection to the server.
TEST(TmdbClient, ConsecutiveCallsShareAConnection) {
  Rig r;
  r.f.on("/3/movie/1", json_answer(200, fx::kMovie));
  r.f.on("/3/movie/2", testsupport::not_found_answer());
  ASSERT_TRUE(r.c->GetMovieDetails(1, {}));
  ASSERT_FALSE(r.c->GetMovieDetails(2, {}));
  ASSERT_TRUE(r.c->GetMovieDetails(1, {}));
  EXPECT_EQ(r.f.connections(), 1);
}

TEST(TmdbClient, ImageAddresses) {
  Rig r;
  // A known size gives image base + "/t/p/" + size + path, while an unknown size returns the path
  // unchanged; an empty path leaves nothing after the size.
  for (std::string_view size : tmdb::kImageSizes)
    EXPECT_EQ(r.c->GetImageURL("/a.jpg", size), r.f.image_base() + "/t/p/" + std::string(size) + "/a.jpg");
  EXPECT_EQ(r.c->GetImageURL("/a.jpg", "w9999"), "/a.jpg");
  EXPECT_EQ(r.c->GetImageURL("", "w780"), r.f.image_base() + "/t/p/w780");

  // The image server's route answers what the test gave it.
  r.f.on("/t/p/w780/a.jpg", testsupport::image_answer("\xff\xd8jpeg"));
  // The built URL is fetched with a plain curl client, to check that it reaches the image route.
  lib::curl::Client http;
  lib::curl::Request img;
  img.url = r.c->GetImageURL("/a.jpg", "w780");
  const auto got = http.get(img);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.body, "\xff\xd8jpeg");
  EXPECT_EQ(r.f.requests().back().route, "/t/p/{size}/{file}");

  // A client with default settings uses the public TMDB hosts, and SetAlternateBaseURL switches it
  // to the alternate API host.
  auto real = tmdb::Client::NewClient();
  EXPECT_EQ(real->GetImageURL("/p.jpg", "w780"), "https://image.tmdb.org/t/p/w780/p.jpg");
  EXPECT_EQ(real->base_url(), "https://api.themoviedb.org/3");
  real->SetAlternateBaseURL();
  EXPECT_EQ(real->base_url(), "https://api.tmdb.org/3");
}

// Known codes map to their reason phrases; codes with no assigned meaning, such as 306 and 599,
// give an empty string.
TEST(TmdbClient, StatusTexts) {
  EXPECT_EQ(tmdb::StatusText(418), "I'm a teapot");
  EXPECT_EQ(tmdb::StatusText(203), "Non-Authoritative Information");
  EXPECT_EQ(tmdb::StatusText(306), "");
  EXPECT_EQ(tmdb::StatusText(599), "");
}
