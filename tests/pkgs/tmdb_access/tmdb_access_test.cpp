// The configured TMDB access against the stand-in server: which calls carry the default
// options, the trimmed search text, the result lists, the cover address, and the token
// changing while calls run (this suite also runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "fake_tmdb/fake_tmdb.hpp"
#include "lib/curl/curl.hpp"
#include "pkgs/tmdb_access/tmdb_access.hpp"

using pkgs::tmdb_access::TMDB;
using testsupport::FakeTmdb;
using testsupport::json_answer;
namespace fx = testsupport::tmdb_fixtures;
using namespace std::chrono_literals;

namespace {

// Initialises libcurl once during static initialisation, before any test builds a client; each
// call of on() checks that this succeeded.
const bool curl_ready = [] { return lib::curl::global_init().has_value(); }();

// The process's settings, but a limit per attempt that a loaded machine never reaches.
TMDB on(const FakeTmdb& f) {
  EXPECT_TRUE(curl_ready);
  // Starting from DefaultConfig means the tests see the options the process uses; only the
  // per-attempt timeout is raised.
  tmdb::ClientConfig cfg = pkgs::tmdb_access::DefaultConfig();
  cfg.timeout = std::chrono::seconds(60);
  // Both the API base and the image base point at the fake server, so every request lands in its
  // log.
  return pkgs::tmdb_access::New(f.api_base(), f.image_base(), cfg);
}

}  // namespace

TEST(Tmdber, DefaultOptionsOnSearchesAndDetailsOnly) {
  FakeTmdb f;
  TMDB t = on(f);
  struct Row {
    std::string path;
    bool options;
    std::function<bool()> call;
  };
  // Searches and detail calls must carry language, append_to_response and include_adult. The image
  // calls must send only an api_key parameter, which is empty here.
  const std::vector<Row> rows = {
      {"/3/search/movie", true, [&] { return t.SearchMovie("x").has_value(); }},
      {"/3/search/tv", true, [&] { return t.SearchTV("x").has_value(); }},
      {"/3/movie/1", true, [&] { return t.GetMovie(1).has_value(); }},
      {"/3/collection/2", true, [&] { return t.GetCollection(2).has_value(); }},
      {"/3/tv/3", true, [&] { return t.GetTv(3).has_value(); }},
      {"/3/tv/3/season/4", true, [&] { return t.GetTvSeason(3, 4).has_value(); }},
      {"/3/tv/3/season/4/episode/5", true, [&] { return t.GetTvEpisodes(3, 4, 5).has_value(); }},
      {"/3/movie/1/images", false, [&] { return t.GetMovieImages(1).has_value(); }},
      {"/3/collection/2/images", false, [&] { return t.GetCollectionImages(2).has_value(); }},
      {"/3/tv/3/images", false, [&] { return t.GetTvImages(3).has_value(); }},
      {"/3/tv/3/season/4/images", false, [&] { return t.GetTvSeasonImages(3, 4).has_value(); }},
      {"/3/tv/3/season/4/episode/5/images", false, [&] { return t.GetTvEpisodesImages(3, 4, 5).has_value(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    // A 204 answer is enough for each call to succeed, so each row checks only the request the
    // call made.
    f.on(row.path, testsupport::status_answer(204));
    ASSERT_TRUE(row.call());
    // back() is the request this row just made, because the rows run one after another on one
    // thread.
    const auto req = f.requests().back();
    EXPECT_EQ(req.path, row.path);
    const bool has = req.param("language").has_value();
    EXPECT_EQ(has, row.options);
    if (row.options) {
      EXPECT_EQ(req.param("language"), "zh-cn");
      EXPECT_EQ(req.param("append_to_response"), "credits,images");
      EXPECT_EQ(req.param("include_adult"), "true");
    } else {
      EXPECT_EQ(req.raw_query, "api_key=");
    }
  }
}

TEST(Tmdber, SearchesSendTheTrimmedTextAndReturnTheList) {
  FakeTmdb f;
  TMDB t = on(f);
  // Each path gets two answers, used in turn by the two calls below. The first is a full result
  // list; the second is a body without results, which must come back as an absent list rather than
  // an empty one.
  f.on("/3/search/movie", {json_answer(200, fx::kSearchMovie), json_answer(200, R"({"page":1})")});
  f.on("/3/search/tv", {json_answer(200, R"({"results":[]})"), testsupport::status_answer(204)});

  // Unicode blanks go (U+3000, U+00A0, U+0085, U+2000-U+200A); U+FEFF is not one.
  auto movies = t.SearchMovie("\u3000\u00a0流浪地球\u2003 \u0085");
  ASSERT_TRUE(movies) << movies.error().msg;
  EXPECT_EQ(f.requests().back().param("query"), "流浪地球");
  ASSERT_TRUE(movies->results.has_value());
  EXPECT_EQ(movies->results->size(), 2u);
  movies = t.SearchMovie("\ufeffx");
  ASSERT_TRUE(movies);
  EXPECT_EQ(f.requests().back().param("query"), "\ufeffx");
  EXPECT_FALSE(movies->results.has_value());

  auto shows = t.SearchTV(" Show ");
  ASSERT_TRUE(shows);
  EXPECT_EQ(f.requests().back().param("query"), "Show");
  ASSERT_TRUE(shows->results.has_value());
  EXPECT_TRUE(shows->results->empty());
  shows = t.SearchTV("Show");
  ASSERT_TRUE(shows);
  EXPECT_FALSE(shows->results.has_value());

  // Failures are the client's, unchanged.
  f.on("/3/search/tv", testsupport::unauthorized_answer());
  shows = t.SearchTV("Show");
  ASSERT_FALSE(shows);
  EXPECT_EQ(shows.error().msg, "code: 7 | success: false | message: Invalid API key: You must be granted a valid key.");
}

TEST(Tmdber, CoverAndTheMissingClient) {
  FakeTmdb f;
  TMDB t = on(f);
  // Cover joins the image base, /t/p/w780 and the path as given, so an empty path leaves only the
  // size segment.
  EXPECT_EQ(t.Cover("/p.jpg"), f.image_base() + "/t/p/w780/p.jpg");
  EXPECT_EQ(t.Cover(""), f.image_base() + "/t/p/w780");
  EXPECT_EQ(pkgs::tmdb_access::New().Cover("/p.jpg"), "https://image.tmdb.org/t/p/w780/p.jpg");
  EXPECT_EQ(pkgs::tmdb_access::New().client->base_url(), "https://api.tmdb.org/3");

  // A default-constructed TMDB has no client. Cover still uses the public image base, and every
  // API call fails with the same message without sending anything, as the zero request count
  // shows.
  TMDB none;
  EXPECT_EQ(none.Cover("/p.jpg"), "https://image.tmdb.org/t/p/w780/p.jpg");
  auto r = none.GetMovie(1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "未初始化client");
  ASSERT_FALSE(none.SearchMovie("x"));
  EXPECT_EQ(none.GetTvEpisodesImages(1, 2, 3).error().msg, "未初始化client");
  none.SetClientAuthorization("t");  // nothing to give it to
  EXPECT_EQ(f.request_count(), 0u);
}

TEST(Tmdber, ATokenChangeCountsFromTheNextCall) {
  FakeTmdb f;
  TMDB t = on(f);
  f.on("/3/movie/1", json_answer(200, fx::kMovie));
  ASSERT_TRUE(t.GetMovie(1));
  // No Authorization header is sent until a token is set; after each SetClientAuthorization, the
  // next request carries the new Bearer token.
  EXPECT_FALSE(f.requests().back().header("Authorization").has_value());
  t.SetClientAuthorization("first");
  ASSERT_TRUE(t.GetMovie(1));
  EXPECT_EQ(f.requests().back().header("Authorization"), "Bearer first");
  t.SetClientAuthorization("second");
  ASSERT_TRUE(t.GetMovie(1));
  EXPECT_EQ(f.requests().back().header("Authorization"), "Bearer second");
}

TEST(Tmdber, ConcurrentCallsWhileTheTokenFlips) {
  FakeTmdb f;
  TMDB t = on(f);
  f.on("/3/movie/1", json_answer(200, fx::kMovie));
  // Tokens of very different lengths would make a torn header visible as a value equal to neither.
  // The flipper alternates between them until all callers finish.
  const std::string a = "short", b = std::string(300, 'L');
  t.SetClientAuthorization(a);
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread flipper([&] {
    for (int i = 0; !done; ++i) t.SetClientAuthorization(i % 2 ? a : b);
  });
  std::vector<std::thread> callers;
  constexpr int kThreads = 4, kCalls = 15;
  for (int i = 0; i < kThreads; ++i)
    callers.emplace_back([&] {
      for (int j = 0; j < kCalls; ++j)
        if (!t.GetMovie(1)) ++failures;
    });
  for (auto& c : callers) c.join();
  done = true;
  flipper.join();
  EXPECT_EQ(failures, 0);
  const auto log = f.requests();
  // Every call reached the server exactly once, and each header must hold one whole token.
  ASSERT_EQ(log.size(), static_cast<size_t>(kThreads * kCalls));
  for (const auto& req : log) {
    const auto h = req.header("Authorization").value_or("");
    EXPECT_TRUE(h == "Bearer " + a || h == "Bearer " + b) << h.size();
  }
}
