/*
 * Tests the generated query layer over the library database: column maps, package-level handles
 * that need SetDefault, joins through the media-user link table, replacing an association inside a
 * transaction and its rollback, and preloading. The LibraryQuery fixture opens a fresh database in
 * its own temporary directory for each test and binds root to it; library() inserts a media row
 * with its link rows for the tests to query back.
 */
#include <gtest/gtest.h>

#include "gen/library_query/library_query.hpp"
#include "support/support.hpp"

namespace tb = data::library_db;
namespace q = gen::library_query;

namespace {

class LibraryQuery : public ::testing::Test {
 protected:
  // An ASSERT here ends the test before its body when the database cannot be opened, with the
  // error text as the message.
  void SetUp() override {
    auto db = tb::NewORM(dir.path(), false);
    ASSERT_TRUE(db) << db.error().msg;
    root = q::Use(*db);
  }

  // One MediaUser per entry of users is created with the media row, so a repeated user such as {1,
  // 1} yields two link rows; the returned copy carries the ID that Create filled in.
  tb::Media library(const std::string& name, const std::string& type, std::vector<int64_t> users) {
    tb::Media m{.Name = name, .Type = type, .Path = "/media/" + name};
    for (auto u : users) m.Users.push_back(tb::MediaUser{.UserID = u});
    EXPECT_TRUE(root.Media.Create(m));
    return m;
  }

  testsupport::TempDir dir;
  q::Query root;
};

// The expected names are in alphabetical order, the order this walk of fieldMap yields; relations
// such as Users are not columns, so GetFieldByName misses them while the relation object still
// gives its name and related type.
TEST(LibraryQueryObjects, ColumnMapsHoldExactlyTheColumns) {
  q::user u;
  std::vector<std::string> names;
  for (const auto& [k, v] : u.fieldMap) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"created_at", "display_name", "id", "level", "name", "password", "token",
                                             "uid", "updated_at"}));
  q::mediaUser mu;
  EXPECT_EQ(mu.fieldMap.size(), 3u);
  EXPECT_TRUE(mu.GetFieldByName("media_id"));
  EXPECT_EQ(mu.GetFieldByName("media_id")->sql(), "`j_media_user`.`media_id`");
  EXPECT_FALSE(mu.GetFieldByName("Users"));
  q::media m;
  EXPECT_FALSE(m.GetFieldByName("Users"));
  EXPECT_EQ(m.Users.Name(), "Users");
  EXPECT_EQ(m.Users.RelationType(), "tb.MediaUser");
  EXPECT_EQ(q::musicList().Musics.RelationType(), "tb.MusicListData");
  EXPECT_EQ(m.TableName(), "j_media");
}

TEST(LibraryQueryObjects, DefaultHandlesFollowSetDefault) {
  // Before SetDefault the package-level handle has no database, so this holds only while no
  // earlier test in the process has called SetDefault.
  auto before = q::OptionTable.Count();
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().msg, "sql: database is not open");

  testsupport::TempDir dir;
  auto db = tb::NewORM(dir.path(), false);
  ASSERT_TRUE(db);
  q::SetDefault(*db);
  tb::Option o{.OptionKey = "init", .OptionValue = "1"};
  ASSERT_TRUE(q::OptionTable.Create(o));
  EXPECT_EQ(q::OptionTable.Where(q::OptionTable.OptionKey.Eq("init")).Limit(1).Count().value(), 1);
  EXPECT_EQ(q::Q.Option.First()->OptionValue, "1");
}

TEST_F(LibraryQuery, VisibleLibrariesThroughTheUserLinks) {
  auto films = library("films", "movie", {1, 2});
  auto shows = library("shows", "tv", {2});
  auto songs = library("songs", "music", {1, 1});
  auto& M = root.Media;
  auto& MU = root.MediaUser;
  auto visible = [&](int64_t uid, std::vector<std::string> types) {
    // The user filter sits in the join condition, so each link row of that user yields one media
    // row: user 1 gets songs twice, user 3 gets nothing.
    auto qq = M.Join(MU, MU.UserID.Eq(uid), MU.MediaID.EqCol(M.ID));
    if (!types.empty()) qq = qq.Where(M.Type.In(types));
    std::vector<int64_t> ids;
    auto rows = qq.Select(M.ID).Find();
    EXPECT_TRUE(rows);
    for (const auto& m : *rows) ids.push_back(m.ID);
    return ids;
  };
  EXPECT_EQ(visible(1, {}), (std::vector<int64_t>{films.ID, songs.ID, songs.ID}));  // one per link row
  EXPECT_EQ(visible(2, {"movie", "tv"}), (std::vector<int64_t>{films.ID, shows.ID}));
  EXPECT_EQ(visible(1, {"tv"}), std::vector<int64_t>{});
  EXPECT_EQ(visible(3, {}), std::vector<int64_t>{});

  // shows was created after films, so it has the larger ID and comes first.
  auto newest = M.Order(M.ID.Desc()).Where(M.ID.In(std::vector<int64_t>{films.ID, shows.ID})).Find();
  ASSERT_EQ(newest->size(), 2u);
  EXPECT_EQ((*newest)[0].Name, "shows");
}

TEST_F(LibraryQuery, ReplacingTheUsersOfALibraryUnlinksAndKeepsRows) {
  auto lib = library("films", "movie", {1, 2, 3});
  auto other = library("shows", "tv", {1});
  std::vector<tb::MediaUser> fresh{{.UserID = 4}, {.UserID = 5}};
  ASSERT_TRUE(root.Transaction([&](q::Query& tx) -> lib::Status {
    TRY(tx.Media.Users.Model(lib).Replace(fresh));
    TRY(tx.Media.Where(tx.Media.ID.Eq(lib.ID)).UpdateSimple(tx.Media.Name.Value("renamed")));
    return {};
  }));
  auto& MU = root.MediaUser;
  // Replace gave lib two new link rows and set media_id to NULL on its three old ones instead of
  // deleting them: 2 + 3 + 1 for other makes 6.
  EXPECT_EQ(MU.Where(MU.MediaID.Eq(lib.ID)).Count().value(), 2);
  EXPECT_EQ(MU.Where(MU.MediaID.IsNull()).Count().value(), 3);
  EXPECT_EQ(MU.Count().value(), 6);
  EXPECT_EQ(root.Media.Where(root.Media.ID.Eq(lib.ID)).First()->Name, "renamed");

  auto loaded = root.Media.Preload(root.Media.Users).Find();
  ASSERT_EQ(loaded->size(), 2u);
  ASSERT_EQ((*loaded)[0].Users.size(), 2u);
  EXPECT_EQ((*loaded)[0].Users[0].UserID, 4);
  EXPECT_EQ((*loaded)[0].Users[1].UserID, 5);
  EXPECT_EQ((*loaded)[1].Users.size(), 1u);

  // The same change with a failing update is undone as a whole.
  std::vector<tb::MediaUser> none;
  // The UID update collides with lib's UID, so the transaction returns that error and rolls back
  // the unlink made by Replace.
  auto st = root.Transaction([&](q::Query& tx) -> lib::Status {
    TRY(tx.Media.Users.Model(other).Replace(none));
    TRY(tx.Media.Where(tx.Media.ID.Eq(other.ID)).UpdateSimple(tx.Media.UID.Value(lib.UID)));
    return {};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().msg, "UNIQUE constraint failed: j_media.uid");
  EXPECT_EQ(MU.Where(MU.MediaID.Eq(other.ID)).Count().value(), 1);

  // Deleting a library leaves its link rows unless they are deleted too.
  ASSERT_TRUE(root.Transaction([&](q::Query& tx) -> lib::Status {
    TRY(tx.Media.Where(tx.Media.ID.Eq(other.ID)).Delete());
    TRY(tx.MediaUser.Where(tx.MediaUser.MediaID.Eq(other.ID)).Delete());
    return {};
  }));
  EXPECT_EQ(MU.Count().value(), 5);
}

TEST_F(LibraryQuery, PlayListsAndAccounts) {
  tb::MusicList list{.UserID = 7, .Name = "mine", .Musics = {{.PATH = "/3/a.mp3"}, {.PATH = "/3/b.mp3"}}};
  ASSERT_TRUE(root.MusicList.Create(list));
  auto& ML = root.MusicList;
  auto got = ML.Where(ML.ID.Eq(list.ID), ML.UserID.Eq(7)).Preload(ML.Musics).First();
  ASSERT_TRUE(got);
  ASSERT_EQ(got->Musics.size(), 2u);
  EXPECT_EQ(got->Musics[1].PATH, "/3/b.mp3");
  // Conditions in one Where must all hold, so the right ID with the wrong user finds nothing.
  EXPECT_EQ(ML.Where(ML.ID.Eq(list.ID), ML.UserID.Eq(8)).First().error().msg, "record not found");

  tb::User a{.Name = "a", .Password = "pw-a"};
  tb::User b{.Name = "b", .Password = "pw-b"};
  ASSERT_TRUE(root.User.Create(a));
  ASSERT_TRUE(root.User.Create(b));
  auto& U = root.User;
  // A name taken by another account.
  EXPECT_TRUE(U.Where(U.Name.Eq("b")).Not(U.ID.Eq(a.ID)).First());
  EXPECT_FALSE(U.Where(U.Name.Eq("a")).Not(U.ID.Eq(a.ID)).First());
  auto n = U.Where(U.ID.Eq(a.ID)).UpdateSimple(U.DisplayName.Value("A"), U.Level.Value("admin"));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->RowsAffected, 1);
  auto back = U.Where(U.ID.Eq(a.ID)).First();
  EXPECT_EQ(back->DisplayName, "A");
  EXPECT_EQ(back->UpdatedAt, a.UpdatedAt);  // UpdateSimple leaves the time stamp
}

}  // namespace
