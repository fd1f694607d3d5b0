/*
 * Tests the in-memory media and user stores of service::storage. One group checks how a library's
 * ID and root directory turn absolute files into "/ID/rest" media paths and back. Another checks
 * that stores loaded by init() keep their copy of each record until Update or Del is called for
 * that ID. The rest check token and admin tests, and how start-up logs read errors when no table
 * exists. The fixture opens a fresh database in a temporary directory and makes it the default for
 * the generated query tables, so rows made through q::MediaTable or q::UserTable are what init()
 * loads.
 */
#include <gtest/gtest.h>

#include "data/library_db/library_db.hpp"
#include "gen/library_query/library_query.hpp"
#include "service/storage/stores.hpp"
#include "service/storage/settings.hpp"
#include "support/support.hpp"
#include "support/syslog_capture.hpp"

namespace tb = data::library_db;
namespace q = gen::library_query;
using service::storage::NewMedia;
using service::storage::NewUser;

namespace {

class Stores : public ::testing::Test {
 protected:
  // A failed ASSERT here ends the test before its body runs, so no test works on a missing
  // database.
  void SetUp() override {
    auto opened = tb::NewORM(dir.path(), false);
    ASSERT_TRUE(opened);
    db = *opened;
    q::SetDefault(db);
  }
  testsupport::TempDir dir;
  std::shared_ptr<lib::sql::DB> db;
};

// Five libraries chosen for edge cases. IDs 3 and 7 share the root /media/movies. ID 4's root
// /media/movies2 begins with the same characters as 3's. ID 5's root is "/", and ID 6's root ends
// with a slash. The rows use them to show that a match is by whole path components and that each
// ID maps only to its own root.
std::shared_ptr<service::storage::media> libraries() {
  auto s = NewMedia();
  s->Add({.ID = 3, .Name = "films", .Type = "movie", .Path = "/media/movies"});
  s->Add({.ID = 4, .Name = "films2", .Type = "movie", .Path = "/media/movies2"});
  s->Add({.ID = 5, .Name = "all", .Type = "music", .Path = "/"});
  s->Add({.ID = 6, .Name = "shows", .Type = "tv", .Path = "/media/tv/"});
  s->Add({.ID = 7, .Name = "films again", .Type = "movie", .Path = "/media/movies"});
  return s;
}

// MediaPATH(id, file) gives "/id" plus the part of the cleaned file below that library's root. For
// example, id 3 with /media/movies/x/../A.mkv cleans to /media/movies/A.mkv and gives /3/A.mkv.
// These all give "not found": a file matching only by characters (/media/movies2 under
// /media/movies), a relative file, the root of another library, an unknown ID, or a file holding a
// NUL byte.
TEST(MediaPaths, FromAbsoluteFiles) {
  auto s = libraries();
  struct Row {
    int64_t id;
    std::string file;
    const char* want;  // nullptr: "not found"
  };
  const Row rows[] = {
      {3, "/media/movies/Movies/A.mkv", "/3/Movies/A.mkv"},
      {3, "/media/movies", "/3"},
      {3, "/media/movies/", "/3"},
      {3, "/media/movies/x/../A.mkv", "/3/A.mkv"},
      {7, "/media/movies/A.mkv", "/7/A.mkv"},
      {6, "/media/tv/S1/e1.mkv", "/6/S1/e1.mkv"},
      {5, "/etc/hosts", "/5/etc/hosts"},
      {3, "/media/movies2/x.mkv", nullptr},
      {3, "/media/other/x.mkv", nullptr},
      {3, "/", nullptr},
      {3, "movies/x.mkv", nullptr},
      {9, "/media/movies/A.mkv", nullptr},
      {3, std::string("/media/movies/a\0b.mkv", 21), nullptr},
  };
  for (const auto& r : rows) {
    auto got = s->MediaPATH(r.id, r.file);
    if (r.want == nullptr) {
      // The streamed message, and with it *got, is only evaluated when the assertion fails, that
      // is when got holds a value.
      ASSERT_FALSE(got) << r.id << " " << r.file << " gave " << *got;
      EXPECT_EQ(got.error().msg, "not found");
    } else {
      ASSERT_TRUE(got) << r.id << " " << r.file;
      EXPECT_EQ(*got, r.want);
    }
  }
}

// PATH(path) parses the text between the first and second slash as the ID and returns it with the
// absolute file. The rows expect "+3" and "03" to parse as 3, and text before the first slash to
// be ignored. ".." is resolved inside the library: /5/../../etc stays under root "/", while
// /3/../4/x leaves /media/movies and gives "not found". The ID is still returned for an unknown
// library (9), but is 0 when the path has no slash, the ID does not parse, or the path holds a NUL
// byte.
TEST(MediaPaths, ToAbsoluteFiles) {
  auto s = libraries();
  struct Row {
    std::string path;
    int64_t id;
    std::string want;  // the absolute path, or the error text
    bool ok;
  };
  const Row rows[] = {
      {"/3/Movies/A.mkv", 3, "/media/movies/Movies/A.mkv", true},
      {"/3", 3, "/media/movies", true},
      {"/3/", 3, "/media/movies", true},
      {"/+3/x", 3, "/media/movies/x", true},
      {"/03/x", 3, "/media/movies/x", true},
      {"/6/S1", 6, "/media/tv/S1", true},
      {"/5/etc/hosts", 5, "/etc/hosts", true},
      {"/5/../../etc", 5, "/etc", true},
      {"/3/a/../b", 3, "/media/movies/b", true},
      {"x/3/y", 3, "/media/movies/y", true},  // the part before the first "/" is not looked at
      {"/3/../4/x", 3, "not found", false},
      {"/3/../movies2/x", 3, "not found", false},
      {"/3/..", 3, "not found", false},
      {"/9/a.mkv", 9, "not found", false},
      {"noslash", 0, "path is no media path", false},
      {"", 0, "path is no media path", false},
      {"/", 0, "strconv.ParseInt: parsing \"\": invalid syntax", false},
      {"//3/x", 0, "strconv.ParseInt: parsing \"\": invalid syntax", false},
      {"/x3/", 0, "strconv.ParseInt: parsing \"x3\": invalid syntax", false},
      {"/99999999999999999999/x", 0, "strconv.ParseInt: parsing \"99999999999999999999\": value out of range", false},
      {std::string("/3/a\0b", 6), 0, "not found", false},
  };
  for (const auto& r : rows) {
    auto [id, abs] = s->PATH(r.path);
    EXPECT_EQ(id, r.id) << r.path;
    if (r.ok) {
      ASSERT_TRUE(abs) << r.path << ": " << abs.error().msg;
      EXPECT_EQ(*abs, r.want) << r.path;
    } else {
      ASSERT_FALSE(abs) << r.path << " gave " << *abs;
      EXPECT_EQ(abs.error().msg, r.want) << r.path;
    }
  }
  // AbsPATH(id, rel) joins rel straight onto the root, so "" gives the root itself and a trailing
  // slash is dropped; climbing out of the root or an unknown ID fails.
  EXPECT_EQ(s->AbsPATH(3, "").value(), "/media/movies");
  EXPECT_EQ(s->AbsPATH(6, "a/").value(), "/media/tv/a");
  EXPECT_FALSE(s->AbsPATH(3, "../movies2"));
  EXPECT_FALSE(s->AbsPATH(8, "x"));
}

// init() loads every media row, but the loop below checks that it leaves Users empty even for a
// row created with a user.
TEST_F(Stores, LibrariesFollowTheDatabaseWhenAsked) {
  tb::Media films{.Name = "films", .Type = "movie", .Path = "/m", .Users = {{.UserID = 1}}};
  tb::Media shows{.Name = "shows", .Type = "tv", .Path = "/t"};
  ASSERT_TRUE(q::MediaTable.Create(films));
  ASSERT_TRUE(q::MediaTable.Create(shows));
  auto s = NewMedia();
  s->init();
  EXPECT_EQ(s->Count(), 2);
  for (const auto& m : s->Values()) EXPECT_TRUE(m.Users.empty());

  // The row changes in the database only; the store keeps answering from its copy until Update(id)
  // reloads that one record.
  ASSERT_TRUE(q::MediaTable.Where(q::MediaTable.ID.Eq(films.ID)).UpdateSimple(q::MediaTable.Path.Value("/new")));
  EXPECT_EQ(s->AbsPATH(films.ID, "a").value(), "/m/a");  // not yet asked
  ASSERT_TRUE(s->Update(films.ID));
  EXPECT_EQ(s->AbsPATH(films.ID, "a").value(), "/new/a");

  // Update of an ID with no row fails with "record not found" and leaves any copy already held, as
  // the shows record shows after its row is deleted.
  auto missing = s->Update(99);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().msg, "record not found");
  ASSERT_TRUE(q::MediaTable.Where(q::MediaTable.ID.Eq(shows.ID)).Delete());
  EXPECT_FALSE(s->Update(shows.ID));
  EXPECT_EQ(s->AbsPATH(shows.ID, "a").value(), "/t/a");  // the old record stays
  // Del removes an ID from memory; an ID the store never held is ignored and the count stays at 1.
  s->Del(shows.ID);
  s->Del(12345);
  EXPECT_EQ(s->Count(), 1);
  EXPECT_EQ(s->MediaPATH(shows.ID, "/t/a").error().msg, "not found");
}

// Token(id, token) is true only for an ID in the store whose stored Token equals token exactly,
// with no trimming, as the row with a trailing space shows. IsAdmin also needs Level "admin". The
// rows rely on Create having filled admin.Token and plain.Token, since the initializers leave them
// unset and an empty token is refused for admin.
TEST_F(Stores, TokensAndAdministrators) {
  tb::User admin{.Name = "admin", .Password = "pw", .Level = "admin"};
  tb::User plain{.Name = "bob", .Password = "pw"};
  ASSERT_TRUE(q::UserTable.Create(admin));
  ASSERT_TRUE(q::UserTable.Create(plain));
  auto s = NewUser();
  s->init();
  EXPECT_EQ(s->Count(), 2);
  struct Row {
    int64_t id;
    std::string token;
    bool token_ok, admin_ok;
  };
  const Row rows[] = {
      {admin.ID, admin.Token, true, true},
      {plain.ID, plain.Token, true, false},
      {admin.ID, plain.Token, false, false},
      {admin.ID, admin.Token + " ", false, false},
      {admin.ID, "", false, false},
      {99, admin.Token, false, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(s->Token(r.id, r.token), r.token_ok) << r.id << " " << r.token;
    EXPECT_EQ(s->IsAdmin(r.id, r.token), r.admin_ok) << r.id << " " << r.token;
  }

  // A new password means a new token: the old one stops once the store is told.
  std::string old = plain.Token;
  ASSERT_TRUE(q::UserTable.Where(q::UserTable.ID.Eq(plain.ID)).UpdateSimple(q::UserTable.Token.Value("fresh")));
  // Still true: the store holds the old token until Update reloads the row.
  EXPECT_TRUE(s->Token(plain.ID, old));
  ASSERT_TRUE(s->Update(plain.ID));
  EXPECT_FALSE(s->Token(plain.ID, old));
  EXPECT_TRUE(s->Token(plain.ID, "fresh"));

  // Tokens compare exactly: an empty stored token matches an empty one.
  s->Add({.ID = 50, .Name = "raw", .Token = ""});
  EXPECT_TRUE(s->Token(50, ""));
  s->Del(50);
  EXPECT_FALSE(s->Token(50, ""));
}

}  // namespace

namespace {

// Start-up over a file whose tables cannot be read: the stores stay empty, start-up goes on,
// and each store's failure reaches the system log once, as does the encoding setting's
// (whose defaults hold) as a warning.
TEST(StoreLoading, AReadErrorLeavesTheStoreEmptyAndIsLogged) {
  testsupport::TempDir dir;
  auto db = lib::sql::DB::Open(dir.join("db.db"), {});  // never migrated: no table at all
  ASSERT_TRUE(db) << db.error().msg;
  q::SetDefault(*db);
  testsupport::SysLogCapture log;
  // Init succeeds although every read fails; the counts below show both stores stayed empty.
  ASSERT_TRUE(service::storage::Init());
  EXPECT_EQ(service::storage::MediaStore->Count(), 0);
  EXPECT_EQ(service::storage::UserStore->Count(), 0);
  service::storage::MediaStore->init();  // a second failure within the minute is held back
  // Exactly three lines in this order: the setting's warning, then media, then users. So the
  // second MediaStore.init added none.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             R"({"level":"WARN","msg":"the saved encoding setting could not be read: the defaults hold","error":"no such table: j_option"})",
                             R"({"level":"ERROR","msg":"MediaStore.init","error":"no such table: j_media"})",
                             R"({"level":"ERROR","msg":"UserStore.init","error":"no such table: j_user"})",
                         }));
}

}  // namespace
