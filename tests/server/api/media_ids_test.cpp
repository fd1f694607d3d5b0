#include <gtest/gtest.h>

#include <algorithm>

#include "data/library_db/library_db.hpp"
#include "gen/library_query/library_query.hpp"
#include "server/api/api.hpp"
#include "service/storage/settings.hpp"
#include "service/storage/stores.hpp"
#include "support/support.hpp"
#include "support/syslog_capture.hpp"

using server::api::QueryUserMediaIds;

TEST(QueryUserMediaIds, FollowsTheLinksAndTheTypes) {
  testsupport::TempDir dir;
  auto db = data::library_db::NewORM(dir.path(), false);
  ASSERT_TRUE(db.has_value()) << db.error().msg;
  gen::library_query::SetDefault(*db);
  auto& media = gen::library_query::MediaTable;
  auto& links = gen::library_query::MediaUserTable;
  const std::pair<const char*, const char*> libraries[] = {
      {"Films", "movie"}, {"Shows", "tv"}, {"Songs", "music"}, {"Comics", "manga"}};
  for (auto [name, type] : libraries) {
    data::library_db::Media m;
    m.Name = name;
    m.Type = type;
    m.Path = dir.join(name);
    ASSERT_TRUE(media.Create(m).has_value());
  }
  // User 7 sees Films and Shows (Shows linked twice); user 8 sees Songs.
  for (auto [library, user] : std::initializer_list<std::pair<int64_t, int64_t>>{{1, 7}, {2, 7}, {2, 7}, {3, 8}}) {
    data::library_db::MediaUser link;
    link.MediaID = library;
    link.UserID = user;
    ASSERT_TRUE(links.Create(link).has_value());
  }
  // A link whose library column was emptied, and one to a library that is gone.
  for (auto [library, user] : std::initializer_list<std::pair<int64_t, int64_t>>{{0, 8}, {99, 8}}) {
    data::library_db::MediaUser link;
    link.MediaID = library;
    link.UserID = user;
    ASSERT_TRUE(links.Create(link).has_value());
  }
  ASSERT_TRUE(links.Where(links.MediaID.Eq(0)).UpdateSimple(links.MediaID.Null()));
  // The answers come from the stores, which start-up fills.
  ASSERT_TRUE(service::storage::Init());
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
    // In the order of the links, as the database gives them.
    EXPECT_EQ(QueryUserMediaIds(r.user, r.types), r.want) << "user " << r.user;
  }
}

// Links that cannot be read answer like a user linked to no library, and the failure
// reaches the system log; a later failed refresh keeps the links already held.
TEST(QueryUserMediaIds, AFailedQueryIsAnEmptyListAndALogLine) {
  testsupport::TempDir dir;
  auto db = data::library_db::NewORM(dir.path(), false);
  ASSERT_TRUE(db.has_value()) << db.error().msg;
  gen::library_query::SetDefault(*db);
  data::library_db::Media m{.Name = "Films", .Type = "movie", .Path = dir.join("films")};
  ASSERT_TRUE(gen::library_query::MediaTable.Create(m).has_value());
  data::library_db::MediaUser link{.MediaID = m.ID, .UserID = 7};
  ASSERT_TRUE(gen::library_query::MediaUserTable.Create(link).has_value());
  ASSERT_TRUE(service::storage::Init());
  ASSERT_EQ(QueryUserMediaIds(7, {"movie"}), std::vector<int64_t>{m.ID});

  ASSERT_EQ(testsupport::run({"sqlite3", dir.join("db.db"), "DROP TABLE j_media_user"}).status, 0);
  testsupport::SysLogCapture log;
  EXPECT_FALSE(service::storage::UserStore->UpdateLinks());
  EXPECT_EQ(QueryUserMediaIds(7, {"movie"}), std::vector<int64_t>{m.ID});
  ASSERT_TRUE(service::storage::Init());
  EXPECT_EQ(QueryUserMediaIds(7, {"movie"}), std::vector<int64_t>{});
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             R"({"level":"ERROR","msg":"UserStore.UpdateLinks","error":"no such table: j_media_user"})",
                             R"({"level":"ERROR","msg":"UserStore.init","error":"no such table: j_media_user"})"}));
}
