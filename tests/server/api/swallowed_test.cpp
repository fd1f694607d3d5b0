// Handlers that answer as if nothing failed when the database fails: the answer stays what
// the clients know, and the failure reaches the system log.
#include <gtest/gtest.h>

#include "data/library_db/library_db.hpp"
#include "gen/library_query/library_query.hpp"
#include "server/api/api.hpp"
#include "service/storage/settings.hpp"
#include "support/support.hpp"
#include "support/syslog_capture.hpp"

namespace tb = data::library_db;
namespace q = gen::library_query;

namespace {

constexpr int64_t kUser = 7;

class Swallowed : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = tb::NewORM(dir.path(), false);
    ASSERT_TRUE(db) << db.error().msg;
    q::SetDefault(*db);
  }

  // One statement through the sqlite3 shell, as another program would change the file.
  void shell(const std::string& sql) {
    auto r = testsupport::run({"sqlite3", dir.join("db.db"), sql});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The handler's answer to a request of the signed-in user.
  std::string answer(void (*handler)(lib::web::Ctx&), const std::string& body = "") {
    lib::web::Request req;
    req.method = lib::web::Method::Post;
    req.body = body;
    lib::web::Response res;
    lib::web::Ctx c(req, res);
    c.user_id = kUser;
    handler(c);
    return *res.text();
  }

  testsupport::TempDir dir;
};

TEST_F(Swallowed, GetMusicsAnswersABareSuccess) {
  tb::Media songs{.Name = "songs", .Type = "music", .Path = dir.path(), .Users = {{.UserID = kUser}}};
  ASSERT_TRUE(q::MediaTable.Create(songs));
  // The stores, as start-up fills them, know the library and its link.
  ASSERT_TRUE(service::storage::Init());
  // The ids still read, the libraries' rows do not: a time stamp that cannot be computed.
  shell("ALTER TABLE j_media RENAME TO j_media_rows; CREATE VIEW j_media AS SELECT id, uid, name, type, path, "
        "abs(-9223372036854775807 - 1) AS created_at, updated_at FROM j_media_rows");
  testsupport::SysLogCapture log;
  EXPECT_EQ(answer(server::api::GetMusics), R"({"success":true})");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             R"({"level":"ERROR","msg":"GetMusics","error":"integer overflow"})"}));
}

TEST_F(Swallowed, PlayListEntriesAnswerNotFound) {
  tb::MusicList list{.UserID = kUser, .Name = "Road"};
  ASSERT_TRUE(q::MusicListTable.Create(list));
  tb::MusicListData kept{.MusicID = list.ID, .PATH = "/3/a.mp3"};
  ASSERT_TRUE(q::MusicListDataTable.Create(kept));
  const std::string add = R"({"listId":)" + std::to_string(list.ID) + R"(,"path":"/3/b.mp3"})";
  const std::string del = R"({"dataId":)" + std::to_string(kept.ID) + "}";
  shell("CREATE TRIGGER no_insert BEFORE INSERT ON j_music_list_data BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"
        "CREATE TRIGGER no_delete BEFORE DELETE ON j_music_list_data BEGIN SELECT RAISE(ABORT, 'disk is gone'); END;");
  testsupport::SysLogCapture log;
  const std::string not_found = R"({"code":-1,"msg":"not found "})";
  EXPECT_EQ(answer(server::api::PostMusicDataAdd, add), not_found);
  EXPECT_EQ(answer(server::api::PostMusicDataDel, del), not_found);
  // Refusals are answers, not failures: an unknown entry and another user's list log nothing.
  EXPECT_EQ(answer(server::api::PostMusicDataDel, R"({"dataId":999})"), not_found);
  EXPECT_EQ(answer(server::api::PostMusicDataAdd, R"({"listId":999,"path":"/3/c.mp3"})"), not_found);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             R"({"level":"ERROR","msg":"PostMusicDataAdd","error":"disk is full"})",
                             R"({"level":"ERROR","msg":"PostMusicDataDel","error":"disk is gone"})",
                         }));
  EXPECT_EQ(q::MusicListDataTable.Count().value(), 1);
}

}  // namespace
