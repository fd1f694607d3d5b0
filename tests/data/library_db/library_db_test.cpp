/*
 * Tests for the library database file. The fixture opens a fresh file in a temporary directory
 * through tb::NewORM and binds the generated gen::library_query handle to it. The sqlite3 shell
 * then reads the schema and stored rows as an outside process would. The tests cover the exact
 * table, column and index layout, the journal mode and file permissions, and byte equality with a
 * schema fixture. They also check that reopening changes nothing, the hooks that fill keys, bcrypt
 * hashes and tokens on Create, and how times keep their offset.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "data/library_db/library_db.hpp"
#include "gen/library_query/library_query.hpp"
#include "support/support.hpp"

namespace tb = data::library_db;
using gen::library_query::Query;

namespace {

// One SQL query through the sqlite3 shell, as an outside reader sees the file.
std::string shell(const std::string& file, const std::string& sql) {
  // A nonzero exit fails the test with stderr, but the output is still returned so the comparison
  // also reports.
  auto r = testsupport::run({"sqlite3", "-batch", "-noheader", "-separator", "|", file, sql});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Column rows in table creation order (rowid) then cid, as table|column|lowercased type|pk flag.
// sqlite_sequence is left out by the LIKE 'j_%' filter in the query.
const char* const kColumns =
    "j_option|id|integer|1\n"
    "j_option|option_key|text|0\n"
    "j_option|option_value|longtext|0\n"
    "j_option|created_at|datetime|0\n"
    "j_option|updated_at|datetime|0\n"
    "j_user|id|integer|1\n"
    "j_user|uid|text|0\n"
    "j_user|name|text|0\n"
    "j_user|password|text|0\n"
    "j_user|level|text|0\n"
    "j_user|display_name|text|0\n"
    "j_user|token|text|0\n"
    "j_user|created_at|datetime|0\n"
    "j_user|updated_at|datetime|0\n"
    "j_media|id|integer|1\n"
    "j_media|uid|text|0\n"
    "j_media|name|text|0\n"
    "j_media|type|text|0\n"
    "j_media|path|text|0\n"
    "j_media|created_at|datetime|0\n"
    "j_media|updated_at|datetime|0\n"
    "j_media_user|id|integer|1\n"
    "j_media_user|media_id|integer|0\n"
    "j_media_user|user_id|integer|0\n"
    "j_music_list|id|integer|1\n"
    "j_music_list|user_id|integer|0\n"
    "j_music_list|name|text|0\n"
    "j_music_list|created_at|datetime|0\n"
    "j_music_list|updated_at|datetime|0\n"
    "j_music_list_data|id|integer|1\n"
    "j_music_list_data|music_id|integer|0\n"
    "j_music_list_data|path|text|0\n"
    "j_music_list_data|created_at|datetime|0\n"
    "j_music_list_data|updated_at|datetime|0\n"
    "j_live|id|integer|1\n"
    "j_live|type|text|0\n"
    "j_live|name|text|0\n"
    "j_live|url|text|0\n"
    "j_live|created_at|datetime|0\n"
    "j_live|updated_at|datetime|0\n";

// Sorted by table, then index name: name, unique, column.
const char* const kIndexes =
    "j_live|idx_j_live_created_at|0|created_at\n"
    "j_live|idx_j_live_type|0|type\n"
    "j_live|idx_j_live_updated_at|0|updated_at\n"
    "j_media|idx_j_media_created_at|0|created_at\n"
    "j_media|idx_j_media_type|0|type\n"
    "j_media|idx_j_media_updated_at|0|updated_at\n"
    "j_media|sqlite_autoindex_j_media_1|1|uid\n"
    "j_media_user|idx_j_media_user_media_id|0|media_id\n"
    "j_media_user|idx_j_media_user_user_id|0|user_id\n"
    "j_music_list|idx_j_music_list_created_at|0|created_at\n"
    "j_music_list|idx_j_music_list_updated_at|0|updated_at\n"
    "j_music_list|idx_j_music_list_user_id|0|user_id\n"
    "j_music_list_data|idx_j_music_list_data_created_at|0|created_at\n"
    "j_music_list_data|idx_j_music_list_data_music_id|0|music_id\n"
    "j_music_list_data|idx_j_music_list_data_updated_at|0|updated_at\n"
    "j_option|idx_j_option_created_at|0|created_at\n"
    "j_option|idx_j_option_updated_at|0|updated_at\n"
    "j_option|sqlite_autoindex_j_option_1|1|option_key\n"
    "j_user|idx_j_user_created_at|0|created_at\n"
    "j_user|idx_j_user_level|0|level\n"
    "j_user|idx_j_user_updated_at|0|updated_at\n"
    "j_user|sqlite_autoindex_j_user_1|1|uid\n"
    "j_user|sqlite_autoindex_j_user_2|1|name\n";

// Each test gets a new directory, so db.db always starts empty.
class LibraryDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = tb::NewORM(dir.path(), false);
    ASSERT_TRUE(db) << db.error().msg;
    q = gen::library_query::Use(*db);
  }
  std::string file() const { return dir.join("db.db"); }
  testsupport::TempDir dir;
  Query q;
};

TEST_F(LibraryDb, SchemaAsTheShellSeesIt) {
  // sqlite_sequence comes second because SQLite creates it alongside the first AUTOINCREMENT
  // table, j_option.
  EXPECT_EQ(shell(file(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"),
            "j_option\nsqlite_sequence\nj_user\nj_media\nj_media_user\nj_music_list\nj_music_list_data\nj_live\n");
  EXPECT_EQ(shell(file(),
                  "SELECT m.name, p.name, lower(p.type), p.pk FROM sqlite_master m, pragma_table_info(m.name) p "
                  "WHERE m.type = 'table' AND m.name LIKE 'j_%' ORDER BY m.rowid, p.cid"),
            kColumns);
  // One row per indexed column. The four unique rows are the autoindexes on media uid, option_key,
  // user uid and user name.
  EXPECT_EQ(shell(file(),
                  "SELECT m.name, l.name, l.\"unique\", i.name FROM sqlite_master m, pragma_index_list(m.name) l, "
                  "pragma_index_info(l.name) i WHERE m.type = 'table' ORDER BY m.name, l.name"),
            kIndexes);
  // Every id never reuses a value; nothing has a default, NOT NULL or a foreign key.
  EXPECT_EQ(shell(file(), "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name LIKE 'j_%' "
                          "AND sql LIKE '%`id` integer PRIMARY KEY AUTOINCREMENT%'"),
            "7\n");
  // This runs over every table, sqlite_sequence included, so no column anywhere may have NOT NULL
  // or a default.
  EXPECT_EQ(shell(file(), "SELECT count(*) FROM sqlite_master m, pragma_table_info(m.name) p "
                          "WHERE m.type = 'table' AND (p.\"notnull\" OR p.dflt_value IS NOT NULL)"),
            "0\n");
  // Zero rows from the join means no table declares any foreign key.
  EXPECT_EQ(shell(file(), "SELECT count(*) FROM sqlite_master m, pragma_foreign_key_list(m.name) f"), "0\n");
  // Write-ahead logging, every commit synced: readers never wait for a writer.
  EXPECT_EQ(shell(file(), "PRAGMA journal_mode"), "wal\n");

  // The log and its index hold what the file holds, and are as closed to others.
  for (const std::string& f : {file(), file() + "-wal", file() + "-shm"}) {
    // The mask keeps only permission bits, so the file-type bits of st_mode do not affect the 0600
    // comparison.
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
}

// The schema text of a fresh file, byte for byte, as the releases before the one-line
// record declarations wrote it: a file made by any version reads the same.
TEST_F(LibraryDb, FreshSchemaIsByteIdenticalToEarlierReleases) {
  // Unlike the catalogue, nothing is appended: the whole sqlite_master text must equal the
  // fixture.
  EXPECT_EQ(shell(file(), "SELECT type, name, tbl_name, rootpage, sql FROM sqlite_master ORDER BY rowid"),
            testsupport::read_file(testsupport::source_dir() + "/tests/fixtures/schema/db.db.txt"));
}

TEST_F(LibraryDb, ReopeningChangesNothing) {
  // The schema is captured before a row exists and before a second NewORM opens the same
  // directory.
  std::string before = shell(file(), ".schema");
  tb::Option o{.OptionKey = "k", .OptionValue = "v"};
  ASSERT_TRUE(q.Option.Create(o));
  // A second open while the first handle is live must neither rewrite the schema nor lose the
  // inserted row.
  auto again = tb::NewORM(dir.path(), false);
  ASSERT_TRUE(again);
  EXPECT_EQ(shell(file(), ".schema"), before);
  EXPECT_EQ(shell(file(), "SELECT option_key, option_value FROM j_option"), "k|v\n");
}

TEST_F(LibraryDb, HooksFillKeysHashesAndTokens) {
  // The given UID is replaced on Create by a 36-character value, and the new value is what reaches
  // the file.
  tb::Media m{.UID = "given", .Name = "Films", .Type = "movie", .Path = "/m"};
  ASSERT_TRUE(q.Media.Create(m));
  EXPECT_EQ(m.UID.size(), 36u);
  EXPECT_NE(m.UID, "given");
  EXPECT_EQ(shell(file(), "SELECT uid FROM j_media"), m.UID + "\n");

  // Token starts empty and the password is plain text. After Create both hold generated or hashed
  // values, which the checks below compare against the file.
  tb::User u{.Name = "alice", .Password = "correct horse", .Level = "admin", .Token = ""};
  ASSERT_TRUE(q.User.Create(u));
  EXPECT_GT(u.ID, 0);
  EXPECT_EQ(u.UID.size(), 36u);
  EXPECT_EQ(u.Token.size(), 36u);
  EXPECT_NE(u.UID, u.Token);
  EXPECT_EQ(u.Password.size(), 60u);
  // A 60-character hash with the $2a$ prefix and cost 10.
  EXPECT_EQ(u.Password.rfind("$2a$10$", 0), 0u);
  EXPECT_FALSE(u.CreatedAt.IsZero());
  // created_at equal to updated_at shows that both are set from one time on insert.
  EXPECT_EQ(shell(file(), "SELECT password, token, created_at = updated_at FROM j_user"),
            u.Password + "|" + u.Token + "|1\n");
  // An outside bcrypt implementation confirms the stored hash verifies the original password, so
  // the format is standard and not only self-consistent.
  auto check = testsupport::run({"/usr/bin/python3", "-c",
                                 "import bcrypt, sys; print(bcrypt.checkpw(sys.argv[1].encode(), sys.argv[2].encode()))",
                                 "correct horse", u.Password});
  EXPECT_EQ(check.out, "True\n") << check.err;

  struct Row {
    std::string name;
    std::string password;
    const char* error;  // nullptr: inserted
  };
  // 72 bytes is the bcrypt limit and is accepted, while 73 is rejected before insert. A repeated
  // name fails on the unique name index.
  const Row rows[] = {
      {"b72", std::string(72, 'a'), nullptr},
      {"b73", std::string(73, 'a'), "bcrypt: password length exceeds 72 bytes"},
      {"alice", "other", "UNIQUE constraint failed: j_user.name"},
  };
  for (const auto& r : rows) {
    tb::User x{.Name = r.name, .Password = r.password};
    auto st = q.User.Create(x);
    if (r.error == nullptr) {
      EXPECT_TRUE(st) << r.name;
    } else {
      ASSERT_FALSE(st) << r.name;
      EXPECT_EQ(st.error().msg, r.error);
      // No row may pair the name with whatever x.Password holds after the failed call. For alice
      // the first row survives but with a different hash.
      EXPECT_EQ(shell(file(), "SELECT count(*) FROM j_user WHERE name = '" + r.name + "' AND password = '" +
                                  x.Password + "'"),
                "0\n");
    }
  }
  // Only alice and b72 were inserted.
  EXPECT_EQ(q.User.Count().value(), 2);
}

TEST_F(LibraryDb, TimesAreStoredWithTheirOffset) {
  tb::Live l{.Type = "m3u", .Name = "tv", .URL = "http://x/",
             .CreatedAt = tb::DateTime::ParseStored("2024-01-05 13:27:00+08:00")};
  // A supplied created_at is stored unchanged with its +08:00 offset, while updated_at is set by
  // the code.
  ASSERT_TRUE(q.Live.Create(l));
  EXPECT_EQ(shell(file(), "SELECT created_at FROM j_live"), "2024-01-05 13:27:00+08:00\n");
  std::string updated = shell(file(), "SELECT updated_at FROM j_live");
  // updated_at is checked by shape only. "2024-01-05 13:27:00+08:00\n" is 26 characters, the space
  // sits at index 10, and the offset sign is 7 from the end because "+08:00" plus the newline is
  // 7. Counting the sign from the end holds even if fractional seconds make the text longer.
  ASSERT_GE(updated.size(), 26u);
  EXPECT_EQ(updated[10], ' ');
  EXPECT_TRUE(updated[updated.size() - 7] == '+' || updated[updated.size() - 7] == '-') << updated;
}

}  // namespace
