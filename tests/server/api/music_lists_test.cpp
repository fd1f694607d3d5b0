/*
 * Tests the per-user music list functions, each run on a fresh library database with the query
 * root and the acting user passed to every call. The fixture's helpers turn results into plain
 * values (list names, entry paths or a status text), so tables of calls compare against expected
 * messages. The tests cover name uniqueness on create, calls by a user who does not own the list,
 * the exact storage and order of entry paths, and the removal of entries with their list.
 */
#include <gtest/gtest.h>

#include "server/api/music_lists.hpp"
#include "support/support.hpp"

namespace tb = data::library_db;
namespace q = gen::library_query;
namespace ml = server::api::music_lists;

namespace {

// Two user ids. No user rows are created, and the list functions work with these ids anyway.
constexpr int64_t A = 1, B = 2;

class MusicLists : public ::testing::Test {
 protected:
  // Each test gets its own database in its own temporary directory, with root bound to it.
  void SetUp() override {
    auto db = tb::NewORM(dir.path(), false);
    ASSERT_TRUE(db) << db.error().msg;
    root = q::Use(*db);
  }

  // Records a failed creation without stopping the test, and returns 0 for it.
  int64_t create(int64_t user, const std::string& name) {
    auto l = ml::Create(root, user, name);
    EXPECT_TRUE(l) << name << ": " << l.error().msg;
    return l ? l->ID : 0;
  }

  // Returns the names of the user's lists in the order Lists gives them.
  std::vector<std::string> names(int64_t user) {
    std::vector<std::string> out;
    auto lists = ml::Lists(root, user);
    for (const auto& l : lists.value()) out.push_back(l.Name);
    return out;
  }

  // Returns the paths of a list's entries in stored order.
  std::vector<std::string> paths(int64_t user, int64_t id) {
    std::vector<std::string> out;
    auto list = ml::Get(root, user, id);
    for (const auto& e : list.value().Musics) out.push_back(e.PATH);
    return out;
  }

  // Gives "ok" on success and otherwise the error message, so tables hold expected outcomes as
  // plain strings.
  static std::string text(const lib::Status& s) { return s ? "ok" : s.error().msg; }
  template <class T>
  static lib::Status status(const lib::Result<T>& r) {
    if (r) return {};
    return lib::fail(r.error());
  }

  testsupport::TempDir dir;
  q::Query root;
};

TEST_F(MusicLists, NamesAreUniquePerUserOnCreateOnly) {
  int64_t road = create(A, "Road");
  auto again = ml::Create(root, A, "Road");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().msg, "该歌单已存在");
  create(B, "Road");  // another user's list of the same name is no conflict
  int64_t other = create(A, "Other");
  EXPECT_EQ(text(ml::Rename(root, A, other, "Road")), "ok");  // rename has no duplicate test
  EXPECT_EQ(names(A), (std::vector<std::string>{"Road", "Road"}));
  EXPECT_EQ(names(B), (std::vector<std::string>{"Road"}));
  EXPECT_GT(ml::Get(root, A, road)->CreatedAt.Unix(), 0);
}

TEST_F(MusicLists, AnotherUsersListIsNeverReachable) {
  int64_t mine = create(A, "Mine");
  ASSERT_TRUE(ml::AddEntry(root, A, mine, "/7/a.mp3"));
  int64_t entry = ml::Get(root, A, mine)->Musics.at(0).ID;

  struct Row {
    const char* what;
    std::function<lib::Status()> call;
    std::string want;
  };
  // Rename and Delete by another user answer "ok" yet change nothing, as the checks after the
  // table show. Reads answer "record not found". Adding to or removing from a list the user does
  // not own answers "not found " with its trailing space, exactly as for an unknown id.
  const Row rows[] = {
      {"B renames", [&] { return ml::Rename(root, B, mine, "Stolen"); }, "ok"},
      {"B deletes", [&] { return ml::Delete(root, B, mine); }, "ok"},
      {"B reads", [&] { return status(ml::Get(root, B, mine)); }, "record not found"},
      {"B adds", [&] { return ml::AddEntry(root, B, mine, "/7/b.mp3"); }, "not found "},
      {"B removes A's entry", [&] { return ml::DeleteEntry(root, B, entry); }, "not found "},
      {"unknown entry", [&] { return ml::DeleteEntry(root, A, entry + 100); }, "not found "},
      {"unknown list", [&] { return ml::AddEntry(root, A, mine + 100, "/7/b.mp3"); }, "not found "},
      {"unknown read", [&] { return status(ml::Get(root, A, mine + 100)); },
       "record not found"},
  };
  for (const auto& r : rows) EXPECT_EQ(text(r.call()), r.want) << r.what;
  // Nothing of A's changed.
  EXPECT_EQ(names(A), (std::vector<std::string>{"Mine"}));
  EXPECT_EQ(paths(A, mine), (std::vector<std::string>{"/7/a.mp3"}));
}

TEST_F(MusicLists, EntriesKeepTheirExactPathAndOrder) {
  int64_t l = create(A, "L");
  EXPECT_EQ(paths(A, l), std::vector<std::string>{});
  // The duplicate test compares raw text: "/7//a.mp3" is a new entry, and an empty path is
  // accepted.
  const std::pair<std::string, std::string> adds[] = {
      {"/7/b.mp3", "ok"},   {"/7/a.mp3", "ok"},      {"/7/a.mp3", "已存在"},
      {"/7//a.mp3", "ok"},  // not the same text, so not the same entry
      {"", "ok"},           // stored unchecked
  };
  for (const auto& [p, want] : adds) EXPECT_EQ(text(ml::AddEntry(root, A, l, p)), want) << p;
  EXPECT_EQ(paths(A, l), (std::vector<std::string>{"/7/b.mp3", "/7/a.mp3", "/7//a.mp3", ""}));

  // Deleting the same entry twice: the second call finds nothing.
  int64_t first = ml::Get(root, A, l)->Musics.at(0).ID;
  EXPECT_EQ(text(ml::DeleteEntry(root, A, first)), "ok");
  EXPECT_EQ(text(ml::DeleteEntry(root, A, first)), "not found ");
  EXPECT_EQ(paths(A, l), (std::vector<std::string>{"/7/a.mp3", "/7//a.mp3", ""}));
}

TEST_F(MusicLists, DeletingAListTakesItsEntries) {
  int64_t l = create(A, "L");
  ASSERT_TRUE(ml::AddEntry(root, A, l, "/7/a.mp3"));
  int64_t entry = ml::Get(root, A, l)->Musics.at(0).ID;
  ASSERT_TRUE(ml::Delete(root, A, l));
  EXPECT_EQ(names(A), std::vector<std::string>{});
  EXPECT_EQ(ml::Get(root, A, l).error().msg, "record not found");
  EXPECT_EQ(text(ml::DeleteEntry(root, A, entry)), "not found ");
  // No entry row of any list remains in the table.
  EXPECT_EQ(root.MusicListData.Count().value(), 0);
  // A new list never inherits the old one's id, so nothing could re-attach anyway.
  EXPECT_GT(create(A, "L"), l);
}

}  // namespace
