#include <gtest/gtest.h>

#include <algorithm>

#include "data/tb/tb.hpp"
#include "gen/query/query.hpp"
#include "server/api/api.hpp"
#include "support/support.hpp"
#include "support/syslog_capture.hpp"

using server::api::QueryUserMediaIds;

TEST(QueryUserMediaIds, FollowsTheLinksAndTheTypes) {
  testsupport::TempDir dir;
  auto db = data::tb::NewORM(dir.path(), false);
  ASSERT_TRUE(db.has_value()) << db.error().msg;
  gen::query::SetDefault(*db);
  auto& media = gen::query::MediaTable;
  auto& links = gen::query::MediaUserTable;
  const std::pair<const char*, const char*> libraries[] = {
      {"Films", "movie"}, {"Shows", "tv"}, {"Songs", "music"}, {"Comics", "manga"}};
  for (auto [name, type] : libraries) {
    data::tb::Media m;
    m.Name = name;
    m.Type = type;
    m.Path = dir.join(name);
    ASSERT_TRUE(media.Create(m).has_value());
  }
  // User 7 sees Films and Shows (Shows linked twice); user 8 sees Songs.
  for (auto [library, user] : std::initializer_list<std::pair<int64_t, int64_t>>{{1, 7}, {2, 7}, {2, 7}, {3, 8}}) {
    data::tb::MediaUser link;
    link.MediaID = library;
    link.UserID = user;
    ASSERT_TRUE(links.Create(link).has_value());
  }
  struct Row { int64_t user; std::vector<std::string> types; std::vector<int64_t> want; };
  const Row rows[] = {
      {7, {"movie", "tv"}, {1, 2, 2}},
      {7, {}, {1, 2, 2}},
      {7, {"music"}, {}},
      {8, {}, {3}},
      {9, {}, {}},
      {0, {}, {}},
  };
  for (const auto& r : rows) {
    auto got = QueryUserMediaIds(r.user, r.types);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, r.want) << "user " << r.user;
  }
}

// A query that fails answers like a user linked to no library, and the failure reaches the
// system log.
TEST(QueryUserMediaIds, AFailedQueryIsAnEmptyListAndALogLine) {
  testsupport::TempDir dir;
  auto db = data::tb::NewORM(dir.path(), false);
  ASSERT_TRUE(db.has_value()) << db.error().msg;
  gen::query::SetDefault(*db);
  ASSERT_EQ(testsupport::run({"sqlite3", dir.join("db.db"), "DROP TABLE j_media_user"}).status, 0);
  testsupport::SysLogCapture log;
  EXPECT_EQ(QueryUserMediaIds(7, {"movie"}), std::vector<int64_t>{});
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             R"({"level":"ERROR","msg":"QueryUserMediaIds","error":"no such table: j_media_user"})"}));
}
