// initTmdb in-process: which token the TMDB access sends, from the build default, the
// environment and the stored option meta, seen on the stand-in server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "app/app.hpp"
#include "data/library_db/library_db.hpp"
#include "fake_tmdb/fake_tmdb.hpp"
#include "gen/library_query/library_query.hpp"
#include "global/global.hpp"
#include "lib/curl/curl.hpp"
#include "pkgs/tmdb_access/tmdb_access.hpp"
#include "service/dao/options.hpp"
#include "support/support.hpp"

namespace {

const bool curl_ready = [] { return lib::curl::global_init().has_value(); }();

}  // namespace

TEST(InitTmdb, StoredMetaThenEnvironmentThenBuildDefault) {
  ASSERT_TRUE(curl_ready);
  struct Row {
    std::string name;
    std::string build_default;
    std::optional<std::string> env;
    std::optional<std::string> meta;  // the stored option text
    std::optional<std::string> sent;  // the Authorization header
    std::string kept;                 // TMDB_Authorization afterwards
  };
  const std::vector<Row> rows = {
      {"nothing anywhere", "", std::nullopt, std::nullopt, std::nullopt, ""},
      {"build default", "d", std::nullopt, std::nullopt, "Bearer d", "d"},
      {"environment wins", "d", "e", std::nullopt, "Bearer e", "e"},
      {"empty environment", "d", "", std::nullopt, "Bearer d", "d"},
      {"stored wins, trimmed", "d", "e", R"({"authorization":"  s  ","enable":true})", "Bearer s", "  s  "},
      {"stored blanks", "d", std::nullopt, R"({"authorization":"   "})", std::nullopt, "   "},
      {"stored empty", "d", std::nullopt, R"({"authorization":""})", "Bearer d", "d"},
      {"stored not JSON", "d", std::nullopt, "not json", "Bearer d", "d"},
      {"default with blanks", " d\t", std::nullopt, std::nullopt, "Bearer d", " d\t"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The environment is changed while this process runs no thread of its own: the stand-in
    // server of the previous row has stopped, and this row's starts only below.
    global::TMDB_Authorization = row.build_default;
    if (row.env)
      ::setenv("MEDIA_TMDB_AUTHORIZATION", row.env->c_str(), 1);
    else
      ::unsetenv("MEDIA_TMDB_AUTHORIZATION");
    global::init_tmdb_authorization();
    ::unsetenv("MEDIA_TMDB_AUTHORIZATION");

    testsupport::TempDir dir;
    auto db = data::library_db::NewORM(dir.path(), false);
    ASSERT_TRUE(db) << db.error().msg;
    gen::library_query::SetDefault(*db);
    if (row.meta) {
      ASSERT_TRUE(service::dao::UpdateOption("meta", *row.meta));
    }

    testsupport::FakeTmdb f;
    f.on("/3/movie/1", testsupport::json_answer(200, testsupport::tmdb_fixtures::kMovie));
    pkgs::tmdb_access::init(f.api_base(), f.image_base());
    ASSERT_TRUE(app::initTmdb());
    EXPECT_EQ(global::TMDB_Authorization, row.kept);
    ASSERT_TRUE(pkgs::tmdb_access::Tmdb.GetMovie(1));
    ASSERT_EQ(f.request_count(), 1u);
    EXPECT_EQ(f.requests()[0].header("Authorization"), row.sent);
  }
}
