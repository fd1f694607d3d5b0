/*
 * Exercises lib::sql over real SQLite files: record and schema declarations through column macros,
 * AutoMigrate, the Do<T> query builder, paging, relations, transactions, the connection pool and
 * the per-connection statement cache. The Sql fixture gives each test a fresh file with Note and
 * Tag migrated, and records every statement text through on_statement, so tests can count
 * statements and inspect their text; taken() drains the record. Typed column objects build the
 * expressions passed to Where, Order and the other builder calls. KeptStatements adds helpers that
 * run raw SQL on a leased connection, to check that statements reused on one connection carry
 * nothing from one use to the next.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "lib/sql/migrate.hpp"
#include "lib/sql/query.hpp"
#include "support/support.hpp"

using namespace lib::sql;
using lib::text::DateTime;

namespace {

// Each C entry gives type, member, column name and column kind. NoteID is optional, and NULL means
// the tag belongs to no note.
#define T_TAG(C, L)                            \
  C(int64_t, ID, "id", PrimaryKey)             \
  C(std::optional<int64_t>, NoteID, "note_id", Index) \
  C(std::string, Name, "name", None)

// The single L entry links Tags to Tag rows through their NoteID column. The timestamps macro adds
// the CreatedAt and UpdatedAt members, stored in created_at and updated_at.
#define T_NOTE(C, L)                             \
  C(int64_t, ID, "id", PrimaryKey)               \
  C(std::string, Title, "title", Unique)         \
  C(std::string, Body, "body", LongText)         \
  C(bool, Done, "done", Index)                   \
  C(float, Score, "score", None)                 \
  C(std::optional<int64_t>, ParentID, "parent_id", None) \
  C(std::optional<DateTime>, Due, "due", None)   \
  MS_SQL_TIMESTAMPS(C)                           \
  L(Tag, Tags, NoteID)

struct Tag {
  MS_SQL_RECORD(Tag, T_TAG)
};

struct Note {
  MS_SQL_RECORD(Note, T_NOTE)

  lib::Status BeforeCreate() {
    if (Title == "refuse") return lib::fail("refused by hook");
    Body += "+hook";
    return {};
  }
};

// The third argument is the type name that relations report: RelationType gives "t.Tag".
MS_SQL_SCHEMA(Tag, "t_tag", "t.Tag", T_TAG)
MS_SQL_SCHEMA(Note, "t_note", "t.Note", T_NOTE)

// prefix + decimal i (written out: GCC 12 warns falsely on operator+ with to_string).
std::string numbered(std::string prefix, int i) {
  prefix.append(std::to_string(i));
  return prefix;
}

// Typed columns, as a table object has them.
const Int64 NID("t_note", "id");
const String NTitle("t_note", "title");
const String NBody("t_note", "body");
const Bool NDone("t_note", "done");
const Float32 NScore("t_note", "score");
const Time NDue("t_note", "due");
const Time NUpdated("t_note", "updated_at");
const Int64 TID("t_tag", "id");
const Int64 TNote("t_tag", "note_id");
const String TName("t_tag", "name");

class Sql : public ::testing::Test {
 protected:
  void SetUp() override {
    Options o;
    // The hook may be called from several pool threads at once, as the concurrency test does, so
    // the list is guarded by mu.
    o.on_statement = [this](std::string_view s) {
      std::lock_guard lock(mu);
      statements.emplace_back(s);
    };
    db = open(o);
    const SchemaBase* tabs[] = {&Note::schema(), &Tag::schema()};
    ASSERT_TRUE(AutoMigrate(db, tabs));
    // Clearing the list here leaves each test with only its own statements.
    statements.clear();
  }

  std::shared_ptr<DB> open(Options o) {
    // Every call opens a new DB on the same file, which lets tests pair differently configured
    // handles, such as a short busy timeout, against the fixture's db.
    auto r = DB::Open(dir.join("t.db"), std::move(o));
    if (!r) throw std::runtime_error(r.error().msg);
    return *r;
  }

  // Statements seen since the last call, without transaction control.
  std::vector<std::string> taken() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (auto& s : statements) {
      // rfind at position 0 is a prefix test, so any statement beginning with BEGIN is dropped
      // along with COMMIT and ROLLBACK.
      if (s.rfind("BEGIN", 0) != 0 && s != "COMMIT" && s != "ROLLBACK") out.push_back(s);
    }
    statements.clear();
    return out;
  }

  // Each call gives a fresh query root, so conditions never accumulate between calls.
  Do<Note> notes() const { return Do<Note>(db); }
  Do<Tag> tags() const { return Do<Tag>(db); }

  void add(std::vector<std::string> titles) {
    std::vector<Note> ns;
    // In an empty table the notes get ids 1, 2, 3 … in the order given, which later expectations
    // such as NID.In({1, 2}) rely on.
    for (auto& t : titles) ns.push_back(Note{.Title = t});
    ASSERT_TRUE(notes().Create(ns));
    taken();
  }

  // One value of the file, as text, read past the typed layer.
  std::string raw(const std::string& sql) {
    auto lease = db->lease();
    std::string out;
    // The callback overwrites out for each row, so the last row's first column is returned, and ""
    // if there are no rows.
    EXPECT_TRUE(run_statement(**lease, *db, sql, {}, [&](Stmt& s) { out = std::string(s.text(0)); },
                              std::source_location::current()));
    return out;
  }

  testsupport::TempDir dir;
  std::shared_ptr<DB> db;
  std::mutex mu;
  std::vector<std::string> statements;
};

TEST(SqlOpen, CreatesTheFileOwnerOnly) {
  testsupport::TempDir dir;
  // With umask at 0, the resulting mode shows only what Open asked for; 0600 proves the file is
  // created readable and writable by its owner alone.
  mode_t old = ::umask(0);
  auto db = DB::Open(dir.join("x.db"));
  ::umask(old);
  ASSERT_TRUE(db);
  struct stat st {};
  ASSERT_EQ(::stat(dir.join("x.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SqlOpen, FailuresCarrySQLiteTexts) {
  testsupport::TempDir dir;
  auto missing = DB::Open(dir.join("no/such/folder/x.db"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().msg, "unable to open database file");

  std::string garbage = dir.write("g.db", std::string(4096, 'x'));
  auto db = DB::Open(garbage);
  ASSERT_TRUE(db);  // opening reads nothing yet
  const SchemaBase* tabs[] = {&Note::schema()};
  // Open succeeds on the garbage file; the first real read, in AutoMigrate, gives SQLite's text.
  // The unchanged bytes show that migration wrote nothing into it.
  auto st = AutoMigrate(*db, tabs);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().msg, "file is not a database");
  EXPECT_EQ(testsupport::read_file(garbage), std::string(4096, 'x'));
}

TEST_F(Sql, MigrationAddsWhatIsMissingAndNothingElse) {
  const SchemaBase* tabs[] = {&Note::schema(), &Tag::schema()};
  ASSERT_TRUE(AutoMigrate(db, tabs));
  // Migrating an up-to-date schema again must not try to create any table.
  for (const auto& s : taken()) EXPECT_EQ(s.find("CREATE TABLE"), std::string::npos) << s;

  // An older file: the table lacks columns and holds a row, plus a column we do not know.
  testsupport::TempDir d2;
  {
    auto old = DB::Open(d2.join("old.db"));
    ASSERT_TRUE(old);
    auto lease = (*old)->lease();
    ASSERT_TRUE((*lease)->exec("CREATE TABLE `t_note` (`id` integer PRIMARY KEY AUTOINCREMENT,`title` text UNIQUE,"
                               "`legacy` text)"));
    ASSERT_TRUE((*lease)->exec("INSERT INTO t_note (title, legacy) VALUES ('kept', 'old')"));
  }
  auto old = *DB::Open(d2.join("old.db"));
  const SchemaBase* just_notes[] = {&Note::schema()};
  // The migration adds Note's missing columns and leaves the unknown legacy column in place. The
  // old row reads back with Due unset, and a new record can still be inserted next to legacy.
  ASSERT_TRUE(AutoMigrate(old, just_notes));
  auto rows = Do<Note>(old).Find();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Title, "kept");
  EXPECT_FALSE((*rows)[0].Due.has_value());
  Note n{.Title = "new"};
  ASSERT_TRUE(Do<Note>(old).Create(n));

  // A missing UNIQUE column cannot be added; the whole migration is undone.
  testsupport::TempDir d3;
  {
    // The table lacks title, a Unique column, which SQLite cannot add with ALTER TABLE ADD COLUMN.
    auto lease = (*DB::Open(d3.join("u.db")))->lease();
    ASSERT_TRUE((*lease)->exec("CREATE TABLE `t_note` (`id` integer PRIMARY KEY AUTOINCREMENT,`body` longtext)"));
  }
  auto u = *DB::Open(d3.join("u.db"));
  auto st = AutoMigrate(u, just_notes);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().msg, "Cannot add a UNIQUE column");
  auto lease = u->lease();
  int64_t cols = 0;
  ASSERT_TRUE(run_statement(**lease, *u, "SELECT count(*) FROM pragma_table_info('t_note')", {},
                            [&](Stmt& s) { cols = s.int64(0); }, std::source_location::current()));
  // Two columns means none of the other missing columns, such as done or score, survived the
  // failed migration.
  EXPECT_EQ(cols, 2);
}

TEST_F(Sql, FirstFindAndNotFound) {
  add({"b", "a", "c"});
  auto none = notes().Where(NTitle.Eq("zzz")).First();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().msg, "record not found");
  EXPECT_TRUE(none.error().is(lib::ErrKind::NotFound));

  // Rows are b, a, c with ids 1 to 3: ordered by title First gives "a", First by id gives "b" and
  // Last gives "c". s[1] is the ordered query, and it shows the id appended as tie-breaker and the
  // limit sent as a parameter.
  auto first = notes().Order(NTitle).First();  // the id order comes after the given one
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Title, "a");
  EXPECT_EQ(notes().First()->Title, "b");
  EXPECT_EQ(notes().Last()->Title, "c");
  auto s = taken();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_NE(s[1].find("ORDER BY `t_note`.`title`,`t_note`.`id` LIMIT ?"), std::string::npos) << s[1];

  // Where(≠ b) with Not(= a) leaves only "c".
  EXPECT_EQ(notes().Where(NTitle.Neq("b")).Not(NTitle.Eq("a")).Find()->size(), 1u);
  EXPECT_EQ(notes().Where(NTitle.Eq("a"), NTitle.Eq("b")).Find()->size(), 0u);  // all must hold
  // An empty Where and a Preload with no relation change nothing: all three rows come back.
  EXPECT_EQ(notes().Where().Preload().Find()->size(), 3u);
}

TEST_F(Sql, EmptyListsStayEmptyLists) {
  add({"a", "b"});
  const std::vector<int64_t> none;
  struct Row {
    Expr cond;
    size_t want;
  };
  // With two rows: In of an empty list matches none and NotIn of an empty list matches both. Each
  // Not row must return the complement, for example In({1, 2, 3}) gives 2 and Not of it gives 0.
  const Row rows[] = {
      {NID.In(none), 0},
      {NID.NotIn(none), 2},
      {NID.In({1, 2, 3}), 2},
      {NID.NotIn({1}), 1},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(notes().Where(r.cond).Find()->size(), r.want) << r.cond.sql();
    EXPECT_EQ(notes().Not(r.cond).Find()->size(), 2 - r.want) << r.cond.sql();
  }
}

// A query of a shape seen before (the same statement, table, expressions and clauses, other
// values) takes its text from there: it builds none, runs the same text with its own values
// and gets its own answer. Expressions with a text of their own (NOT, long lists) have no
// shape and are built every time.
TEST_F(Sql, AQueryOfAKnownShapeBuildsNoText) {
  add({"a", "b", "c", "d"});
  // Notes 1 and 2 get body "x", and 3 and 4 keep "+hook". The count rows below depend on this
  // split.
  ASSERT_TRUE(notes().Where(NID.In({1, 2})).UpdateSimple(NBody.Value("x")));
  std::vector<int64_t> many;
  // Forty ids alternating between 1 and ids that do not exist. many_other turns the first into 2,
  // so the two variants match 1 and 2 rows. A list this long is built every time rather than
  // reused.
  for (int i = 0; i < 40; ++i) many.push_back(i % 2 == 0 ? 1 : 1000 + i);
  std::vector<int64_t> many_other = many;
  many_other[0] = 2;
  struct Row {
    const char* what;
    std::function<size_t(int)> run;  // variant 0 or 1: the same shape, other values
    size_t want0, want1;
    bool shaped;
  };
  const std::vector<int64_t> some{1, 2}, others{3, 9};
  // For example, "page with offset" orders the four ids descending: offset 1 gives 3, 2 and offset
  // 2 gives 2, 1, two rows each. "count of groups" with id > 0 or id > 1 still spans both bodies,
  // so it gives 2.
  const Row rows[] = {
      {"first by a title",
       [&](int v) { return notes().Where(NTitle.Eq(v == 0 ? "b" : "zz")).First() ? 1u : 0u; }, 1, 0, true},
      {"find in a list", [&](int v) { return notes().Where(NID.In(v == 0 ? some : others)).Find()->size(); }, 2, 1,
       true},
      {"page with offset",
       [&](int v) { return notes().Where(NBody.Neq("none")).Order(NID.Desc()).Offset(v + 1).Limit(2).Find()->size(); },
       2, 2, true},
      {"count of groups", [&](int v) { return static_cast<size_t>(*notes().Where(NID.Gt(v)).Group(NBody).Count()); },
       2, 2, true},
      {"count", [&](int v) { return static_cast<size_t>(*notes().Where(NBody.Eq(v == 0 ? "x" : "+hook")).Count()); },
       2, 2, true},
      {"join",
       [&](int v) { return notes().Join(tags(), TNote.EqCol(NID), TName.Eq(v == 0 ? "t" : "u")).Find()->size(); }, 0,
       0, true},
      {"negation", [&](int v) { return notes().Not(NTitle.Eq(v == 0 ? "a" : "b")).Find()->size(); }, 3, 3, false},
      {"long list", [&](int v) { return notes().Where(NID.In(v == 0 ? many : many_other)).Find()->size(); }, 1, 2,
       false},
  };

  for (const auto& r : rows) {
    taken();
    EXPECT_EQ(r.run(0), r.want0) << r.what;
    const auto first = taken();
    const uint64_t built = detail::texts_built();
    EXPECT_EQ(r.run(1), r.want1) << r.what;
    const auto second = taken();
    // texts_built counts statement texts built. A shaped query's second variant must build none,
    // and an unshaped one builds one per statement it ran. Identical texts in first and second
    // show the values went in as parameters.
    EXPECT_EQ(detail::texts_built() - built, r.shaped ? 0u : second.size()) << r.what;
    EXPECT_EQ(first, second) << r.what;
  }

  // Another shape builds its text once more: a list of another length, another clause.
  const uint64_t before = detail::texts_built();
  EXPECT_EQ(notes().Where(NScore.Lte(0), NID.In({1, 2, 3})).Find()->size(), 3u);
  // Three ids, then four: a different list length is a new shape and builds a new text.
  EXPECT_EQ(detail::texts_built() - before, 1u);
  EXPECT_EQ(notes().Where(NScore.Lte(0), NID.In({1, 2, 3, 4})).Find()->size(), 4u);
  EXPECT_EQ(detail::texts_built() - before, 2u);
  EXPECT_EQ(notes().Where(NScore.Lte(0), NID.In({1, 2, 3})).Limit(1).Find()->size(), 1u);
  // Adding Limit is another clause and another shape, even with the same list as before.
  EXPECT_EQ(detail::texts_built() - before, 3u);
  EXPECT_EQ(notes().Where(NScore.Lte(1), NID.In({2, 3, 4})).Limit(5).Find()->size(), 3u);
  // Other values in the same shape as the previous query (Lte, a three-item In and a Limit) build
  // nothing.
  EXPECT_EQ(detail::texts_built() - before, 3u);
}

TEST_F(Sql, CountIgnoresLimitAndCountsGroups) {
  add({"a", "b", "c", "d"});
  ASSERT_TRUE(notes().Where(NID.In({1, 2})).UpdateSimple(NBody.Value("x")));
  // Count drops Limit, Offset and Order and counts all four rows. When grouped, it counts the
  // groups, here "x" and "+hook".
  EXPECT_EQ(*notes().Limit(1).Count(), 4);
  EXPECT_EQ(*notes().Offset(3).Limit(1).Order(NID.Desc()).Count(), 4);
  EXPECT_EQ(*notes().Group(NBody).Count(), 2);  // "x" and the hook's "+hook"
  EXPECT_EQ(*notes().Where(NTitle.Eq("none")).Count(), 0);
}

// An ordered page (by the table's own columns, ending with its key) and its total come from
// one statement, and only an empty page counts apart; other queries count apart unless the
// page shows the total. A limit of 0 only counts.
TEST_F(Sql, FindByPageCountsOnlyWhenThePageCannotTell) {
  struct Row {
    bool ordered;
    int rows;
    int64_t offset, limit;
    size_t got;
    int64_t total;
    size_t statements;
    // statements is how many statements FindByPage ran, and counted means the last of them was a
    // separate count.
    bool counted;  // the last statement is a count of its own
  };
  // Traces: ordered, 25 rows, offset 20, limit 10 gives 5 rows and total 25 from one statement,
  // while 15 rows at offset 20 gives an empty page and so a second count. Unordered, 10 rows,
  // limit 10 fills the page and needs a count; 25 rows at offset 20 returns 5 rows, a short page
  // whose total is 20 + 5 = 25 with no count. A negative offset reads from the start, so -5, 2
  // returns 2 rows.
  const Row rows[] = {
      {true, 3, 0, 10, 3, 3, 1, false},   {true, 10, 0, 10, 10, 10, 1, false}, {true, 0, 0, 10, 0, 0, 2, true},
      {true, 25, 20, 10, 5, 25, 1, false}, {true, 15, 20, 10, 0, 15, 2, true},  {true, 3, 0, 0, 0, 3, 1, true},
      {true, 3, 0, -1, 3, 3, 1, false},   {true, 3, -5, 2, 2, 3, 1, false},    {true, 3, -5, 5, 3, 3, 1, false},
      {true, 12, 10, 2, 2, 12, 1, false}, {true, 12, 12, 2, 0, 12, 2, true},   {true, 12, 11, 0, 0, 12, 1, true},
      {false, 3, 0, 10, 3, 3, 1, false},  {false, 10, 0, 10, 10, 10, 2, true}, {false, 0, 0, 10, 0, 0, 2, true},
      {false, 25, 20, 10, 5, 25, 1, false}, {false, 15, 20, 10, 0, 15, 2, true}, {false, 3, 0, 0, 0, 3, 1, true},
      {false, 3, 0, -1, 3, 3, 2, true},   {false, 3, -5, 2, 2, 3, 2, true},    {false, 3, -5, 5, 3, 3, 1, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << (r.ordered ? "ordered " : "unordered ") << r.rows << " rows, offset "
                                    << r.offset << ", limit " << r.limit);
    auto lease = db->lease();
    // Each row starts from an empty table, so its row counts are the only ones present.
    ASSERT_TRUE((*lease)->exec("DELETE FROM t_note"));
    std::vector<std::string> titles;
    for (int i = 0; i < r.rows; ++i) titles.push_back(numbered("n", i));
    if (!titles.empty()) add(titles);
    taken();
    auto q = r.ordered ? notes().Order(NID.Desc()) : notes();
    auto page = q.FindByPage(r.offset, r.limit);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->result.size(), r.got);
    EXPECT_EQ(page->count, r.total);
    auto s = taken();
    // The page is the one the query's own Find reads.
    auto same = q.Offset(r.offset).Limit(r.limit).Find();
    ASSERT_TRUE(same);
    ASSERT_EQ(same->size(), page->result.size());
    for (size_t i = 0; i < same->size(); ++i) EXPECT_EQ((*same)[i].ID, page->result[i].ID) << i;
    taken();
    ASSERT_EQ(s.size(), r.statements);
    if (r.counted) {
      EXPECT_TRUE(s.back().starts_with("SELECT count(*)")) << s.back();
      // A separate count must not carry the page's LIMIT or ORDER, or it would count the page
      // instead of the whole result.
      EXPECT_EQ(s.back().find("LIMIT"), std::string::npos) << s.back();
      EXPECT_EQ(s.back().find("ORDER"), std::string::npos) << s.back();
    }
  }

  // A grouped page counts its groups, in one statement as apart.
  auto lease = db->lease();
  ASSERT_TRUE((*lease)->exec("DELETE FROM t_note"));
  add({"a", "b", "c", "d"});
  // Note "a" keeps "+hook" and the other three become "same", so there are two groups. A one-row
  // page must still report a count of 2 whether or not it is ordered.
  ASSERT_TRUE(notes().Where(NTitle.Neq("a")).UpdateSimple(NBody.Value("same")));
  for (bool ordered : {false, true}) {
    auto q = notes().Group(NBody);
    if (ordered) q = q.Order(NBody, NID);
    auto page = q.FindByPage(0, 1);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->result.size(), 1u);
    EXPECT_EQ(page->count, 2) << ordered;
  }
}

// Patterns with escaped wildcards page and count the same rows, on every page.
TEST_F(Sql, FindByPageOfAPatternCountsItsMatches) {
  add({"a_b", "a%b", "axb", "a_c", "x"});
  struct Row {
    std::string pattern;
    int64_t offset, limit;
    size_t got;
    int64_t total;
  };
  // With '\\' as escape, "%\\_%" needs a literal underscore and matches a_b and a_c; "%\\%%"
  // matches only a%b. Unescaped "a_b" matches a_b, a%b and axb. "%\\\\%" needs a backslash, which
  // no title has. Offset 9 on five matches gives an empty page with total 5.
  const Row rows[] = {
      {"%\\_%", 0, 1, 1, 2}, {"%\\_%", 1, 5, 1, 2}, {"%\\_%", 2, 5, 0, 2}, {"%\\_%", 0, 0, 0, 2},
      {"%\\%%", 0, 5, 1, 1}, {"a_b", 0, 5, 3, 3},     {"%\\\\%", 0, 5, 0, 0}, {"%", 9, 5, 0, 5},
  };
  for (const auto& r : rows) {
    auto page = notes().Where(NTitle.Like(r.pattern, '\\')).Order(NTitle, NID).FindByPage(r.offset, r.limit);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->result.size(), r.got) << r.pattern << " " << r.offset << " " << r.limit;
    EXPECT_EQ(page->count, r.total) << r.pattern << " " << r.offset << " " << r.limit;
  }
}

TEST_F(Sql, NothingToDoRunsNoStatement) {
  std::vector<Note> none;
  EXPECT_TRUE(notes().Create(none));
  auto n = notes().Where(NID.Eq(1)).UpdateSimple(std::vector<Assign>{});
  ASSERT_TRUE(n);
  EXPECT_EQ(n->RowsAffected, 0);
  EXPECT_TRUE(taken().empty());
  // The raw list is checked too, because taken() would hide a BEGIN or COMMIT: nothing at all may
  // reach the database.
  std::lock_guard lock(mu);
  EXPECT_TRUE(statements.empty());
}

TEST_F(Sql, WritesNeedConditions) {
  add({"a", "b", "c"});
  // All three writes without a condition fail before any statement runs, as the empty taken()
  // below confirms.
  auto u = notes().Update(NBody, std::string("x"));
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().msg, "WHERE conditions required");
  auto us = notes().UpdateSimple(NBody.Value("x"));
  ASSERT_FALSE(us);
  EXPECT_EQ(us.error().msg, "WHERE conditions required");
  auto d = notes().Delete();
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().msg, "WHERE conditions required");
  EXPECT_TRUE(taken().empty());

  // "zz" matches nothing, so only a and c are deleted.
  auto del = notes().Where(NTitle.In({"a", "c", "zz"})).Delete();
  ASSERT_TRUE(del);
  EXPECT_EQ(del->RowsAffected, 2);
  auto left = notes().Find();
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].Title, "b");
  Note b = (*left)[0];
  // Deleting by record uses its key, so no Where is needed.
  EXPECT_EQ(notes().Delete(std::span<const Note>(&b, 1))->RowsAffected, 1);
  EXPECT_EQ(*notes().Count(), 0);
}

TEST_F(Sql, UpdateCountsMatchedRowsAndTouchesUpdatedAt) {
  Note n{.Title = "a", .CreatedAt = DateTime::ParseStored("2020-01-01 00:00:00+00:00")};
  ASSERT_TRUE(notes().Create(n));
  // A CreatedAt given by the caller is stored as is, while UpdatedAt is filled in because it was
  // left zero.
  EXPECT_EQ(n.CreatedAt.Stored(), "2020-01-01 00:00:00+00:00");  // given times are kept
  EXPECT_FALSE(n.UpdatedAt.IsZero());
  // ParseStored("2000-01-01") is stored with zero time and zero offset, as the expectation below
  // shows.
  ASSERT_TRUE(notes().Where(NID.Eq(n.ID)).UpdateSimple(NUpdated.Value(DateTime::ParseStored("2000-01-01"))));

  auto same = notes().Where(NID.Eq(n.ID)).UpdateSimple(NTitle.Value("a"));
  ASSERT_TRUE(same);
  // RowsAffected counts matched rows, and UpdateSimple leaves updated_at at its year 2000 value.
  EXPECT_EQ(same->RowsAffected, 1);  // matched, value unchanged
  EXPECT_EQ(notes().First()->UpdatedAt.Stored(), "2000-01-01 00:00:00+00:00");

  auto upd = notes().Where(NID.Eq(n.ID)).Update(NBody, std::string("b"));
  ASSERT_TRUE(upd);
  EXPECT_EQ(upd->RowsAffected, 1);
  auto got = notes().First();
  EXPECT_EQ(got->Body, "b");
  // Update, unlike UpdateSimple, also moves updated_at forward.
  EXPECT_GT(got->UpdatedAt.Year(), 2000);
  EXPECT_EQ(notes().Where(NID.Eq(99)).Update(NBody, std::string("c"))->RowsAffected, 0);
}

TEST_F(Sql, ValuesAreStoredInTheirFileForms) {
  Note n{.Title = "a", .Done = true, .Score = 7.3f, .Due = DateTime::ParseStored("2024-01-05 13:27:00+08:00")};
  ASSERT_TRUE(notes().Create(n));
  // The float 7.3f is stored as the double closest to it, which prints as 7.300000190734863.
  EXPECT_EQ(raw("SELECT printf('%.15f', score) FROM t_note"), "7.300000190734863");
  EXPECT_EQ(raw("SELECT typeof(done) || done FROM t_note"), "integer1");
  EXPECT_EQ(raw("SELECT typeof(parent_id) FROM t_note"), "null");
  // The time is stored with its own +08:00 offset, not converted to UTC.
  EXPECT_EQ(raw("SELECT due FROM t_note"), "2024-01-05 13:27:00+08:00");
  EXPECT_EQ(raw("SELECT body FROM t_note"), "+hook");

  // Reading back: NULL in a plain column is its zero value; times keep their offset.
  auto lease = db->lease();
  ASSERT_TRUE((*lease)->exec("UPDATE t_note SET title = NULL, score = NULL, done = NULL"));
  auto got = notes().First();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Title, "");
  EXPECT_EQ(got->Score, 0.0f);
  EXPECT_FALSE(got->Done);
  EXPECT_FALSE(got->ParentID.has_value());
  EXPECT_EQ(got->Due->Stored(), "2024-01-05 13:27:00+08:00");
  // An unreadable time reads as a zero DateTime instead of failing the query, and a stored time
  // without an offset reads as +00:00.
  ASSERT_TRUE((*lease)->exec("UPDATE t_note SET due = 'not a time', created_at = '2024-01-05 13:27:00'"));
  got = notes().First();
  EXPECT_TRUE(got->Due->IsZero());
  EXPECT_EQ(got->CreatedAt.Stored(), "2024-01-05 13:27:00+00:00");

  // Times compare as stored text.
  EXPECT_EQ(notes().Where(NScore.Gt(0)).Find()->size(), 0u);
  ASSERT_TRUE((*lease)->exec("UPDATE t_note SET due = '2019-12-31 23:00:00+08:00'"));
  // Compared as text, "2019-12-31 23:00:00+08:00" sorts between the two bounds character by
  // character, so the count is 1.
  EXPECT_EQ(notes().Where(NDue.Gte(DateTime::ParseStored("2019-01-01 00:00:00+00:00")),
                          NDue.Lt(DateTime::ParseStored("2020-01-01 00:00:00+00:00")))
                .Count()
                .value(),
            1);
}

TEST_F(Sql, AValueSQLiteRefusesFailsTheWriteInsteadOfStoringNull) {
  {
    // The pool hands this connection out again next: the only one, and idle.
    auto lease = db->lease();
    // The limit applies to this connection only. SQLite refuses any string or blob longer than 100
    // bytes on it.
    sqlite3_limit((*lease)->raw(), SQLITE_LIMIT_LENGTH, 100);
  }
  Note n{.Title = "a", .Body = std::string(200, 'b')};
  auto st = notes().Create(n);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().msg, "string or blob too big");
  // The failed bind aborts the insert: no row exists, not even one with a NULL body.
  EXPECT_EQ(raw("SELECT count(*) FROM t_note"), "0");
}

TEST_F(Sql, BatchInsertAssignsIdsInRecordOrder) {
  std::vector<Note> ns;
  for (int i = 0; i < 8200; ++i) ns.push_back(Note{.Title = numbered("n", i)});
  ASSERT_TRUE(notes().Create(ns));
  auto s = taken();
  // Title, body, done, score, parent_id, due, created_at and updated_at make 8 columns, and 32766
  // / 8 rounds down to 4095 rows per statement, so 8200 = 4095 + 4095 + 10 takes three statements.
  EXPECT_EQ(s.size(), 3u);  // 8 columns per row, at most 32766 parameters: 4095 rows a statement
  for (size_t i = 0; i < ns.size(); ++i) ASSERT_EQ(ns[i].ID, static_cast<int64_t>(i + 1));
  auto back = notes().Where(NID.In({4000, 7999})).Find();
  ASSERT_EQ(back->size(), 2u);
  // Ids start at 1, so id 4000 is record 3999 and id 7999 is record 7998.
  EXPECT_EQ((*back)[0].Title, "n3999");
  EXPECT_EQ((*back)[1].Title, "n7998");
  // One timestamp is taken for the whole Create, not one per record.
  EXPECT_EQ(ns[0].CreatedAt, ns[8199].CreatedAt);

  std::vector<Note> more{{.Title = "ok"}, {.Title = "refuse"}, {.Title = "ok2"}};
  auto st = notes().Create(more);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().msg, "refused by hook");
  // The second record's hook refuses, and "ok" before it is not kept either: the count stays at
  // 8200.
  EXPECT_EQ(*notes().Count(), 8200);

  std::vector<Note> dup{{.Title = "fresh"}, {.Title = "n1"}};
  st = notes().CreateInBatches(dup, 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().msg, "UNIQUE constraint failed: t_note.title");
  // Batches of one put "fresh" alone in the first batch, and its absence shows that batches commit
  // or fail together.
  EXPECT_EQ(notes().Where(NTitle.Eq("fresh")).Count().value(), 0);  // the first batch went too
}

TEST_F(Sql, ChildrenAreInsertedPreloadedAndRelinked) {
  Note n{.Title = "owner", .Tags = {{.Name = "t1"}, {.Name = "t2"}, {.Name = "t3"}}};
  Note other{.Title = "other", .Tags = {{.Name = "o1"}}};
  ASSERT_TRUE(notes().Create(n));
  ASSERT_TRUE(notes().Create(other));
  // Create inserts the children after their owner and sets each one's NoteID to the owner's new
  // id.
  for (const auto& t : n.Tags) EXPECT_EQ(t.NoteID, n.ID);
  Tag loose{.Name = "loose"};
  ASSERT_TRUE(tags().Create(loose));  // no note

  HasMany<Note, Tag> rel(db, "Tags");
  EXPECT_EQ(rel.Name(), "Tags");
  EXPECT_EQ(rel.RelationType(), "t.Tag");
  // Descending ids put "other" first with its one tag. The owner's three tags come back in
  // insertion order, t1 to t3.
  auto all = notes().Preload(rel).Order(NID.Desc()).Find();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].Tags.size(), 1u);
  ASSERT_EQ((*all)[1].Tags.size(), 3u);
  EXPECT_EQ((*all)[1].Tags[0].Name, "t1");
  EXPECT_EQ((*all)[1].Tags[2].Name, "t3");
  // A condition on the relation filters only the preloaded tags, not the notes.
  auto only = notes().Preload(rel.Where(TName.Neq("t2"))).Where(NID.Eq(n.ID)).First();
  EXPECT_EQ(only->Tags.size(), 2u);

  std::vector<Tag> fresh{{.Name = "n1"}, {.Name = "n2"}};
  ASSERT_TRUE(rel.Model(n).Replace(fresh));
  EXPECT_EQ(n.Tags.size(), 2u);
  // Replace unlinks rather than deletes: t1 to t3, o1, loose, n1 and n2 make 7 rows, and t1 to t3
  // plus loose are the 4 with no note.
  EXPECT_EQ(tags().Count().value(), 7);  // nothing deleted
  EXPECT_EQ(tags().Where(TNote.Eq(n.ID)).Count().value(), 2);
  EXPECT_EQ(tags().Where(TNote.IsNull()).Count().value(), 4);
  EXPECT_EQ(rel.Model(n).Count(), 2);

  // A known row keeps its id and only changes its link.
  std::vector<Tag> keep{fresh[1], Tag{.ID = loose.ID, .Name = "renamed?"}};
  ASSERT_TRUE(rel.Model(n).Replace(keep));
  auto linked = rel.Model(n).Find();
  ASSERT_TRUE(linked);
  ASSERT_EQ(linked->size(), 2u);
  // loose (id 5) reads before n2 (id 7), and n1 has been unlinked.
  EXPECT_EQ((*linked)[0].Name, "loose");  // the name given is not saved: only the link
  EXPECT_EQ((*linked)[1].Name, "n2");

  // Replacing with nothing unlinks all of n's tags and leaves those of other untouched.
  ASSERT_TRUE(rel.Model(n).Replace({}));
  EXPECT_EQ(rel.Model(n).Count(), 0);
  EXPECT_EQ(rel.Model(other).Count(), 1);
}

TEST_F(Sql, TransactionsRollBackOnErrorAndException) {
  auto body_fails = transaction(db, [&](const std::shared_ptr<Source>& tx) -> lib::Status {
    Note a{.Title = "a"};
    // TRY returns the Create's failure early; here it succeeds, and the body's own failure rolls
    // back the insert.
    TRY(Do<Note>(tx).Create(a));
    return lib::fail("stop here");
  });
  ASSERT_FALSE(body_fails);
  EXPECT_EQ(body_fails.error().msg, "stop here");
  EXPECT_EQ(*notes().Count(), 0);

  EXPECT_THROW((void)transaction(db,
                                 [&](const std::shared_ptr<Source>& tx) -> lib::Status {
                                   Note a{.Title = "a"};
                                   (void)Do<Note>(tx).Create(a);
                                   // The exception leaves transaction after the insert is rolled
                                   // back, as the count of 0 shows.
                                   throw std::runtime_error("bug");
                                 }),
               std::runtime_error);
  EXPECT_EQ(*notes().Count(), 0);

  // A relink followed by a failing update is undone with it.
  Note n{.Title = "owner", .Tags = {{.Name = "t1"}}};
  ASSERT_TRUE(notes().Create(n));
  Note m{.Title = "m"};
  ASSERT_TRUE(notes().Create(m));
  std::shared_ptr<Source> kept;
  auto st = transaction(db, [&](const std::shared_ptr<Source>& tx) -> lib::Status {
    kept = tx;
    HasMany<Note, Tag> rel(tx, "Tags");
    std::vector<Tag> none;
    // Replace unlinks t1, then renaming n to the taken title "m" fails, and both steps are undone:
    // t1 is linked again.
    TRY(rel.Model(n).Replace(none));
    TRY(Do<Note>(tx).Where(NID.Eq(n.ID)).UpdateSimple(NTitle.Value("m")));  // taken
    return {};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().msg, "UNIQUE constraint failed: t_note.title");
  EXPECT_EQ(tags().Where(TNote.Eq(n.ID)).Count().value(), 1);
  // A root kept past its transaction runs nothing.
  auto late = Do<Note>(kept).Count();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().msg, "sql: transaction has already been committed or rolled back");

  ASSERT_TRUE(transaction(db, [&](const std::shared_ptr<Source>& tx) -> lib::Status {
    TRY(Do<Note>(tx).Where(NID.Eq(m.ID)).UpdateSimple(NBody.Value("done")));
    // Nested: a save point that fails alone.
    auto inner = transaction(tx, [&](const std::shared_ptr<Source>& tx2) -> lib::Status {
      TRY(Do<Note>(tx2).Where(NID.Eq(m.ID)).UpdateSimple(NBody.Value("inner")));
      return lib::fail("inner fails");
    });
    EXPECT_FALSE(inner);
    return {};
  }));
  EXPECT_EQ(notes().Where(NID.Eq(m.ID)).First()->Body, "done");
}

TEST_F(Sql, AWriterWaitsForTheBusyTimeoutThenFails) {
  Options o;
  o.busy_timeout_ms = 50;
  auto other = open(o);
  // The outer transaction writes nothing through db, so the lock that makes other's insert wait 50
  // ms and fail must be taken when the transaction begins.
  auto st = transaction(db, [&](const std::shared_ptr<Source>&) -> lib::Status {
    Note a{.Title = "a"};
    auto r = Do<Note>(other).Create(a);
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_EQ(r.error().msg, "database is locked");
    }
    return {};
  });
  EXPECT_TRUE(st);
}

TEST_F(Sql, CancellationStopsStatements) {
  std::stop_source before;
  before.request_stop();
  taken();
  auto r = notes().WithContext(before.get_token()).Find();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "context canceled");
  EXPECT_TRUE(r.error().is(lib::ErrKind::Canceled));
  Note a{.Title = "a"};
  // A token that is already stopped fails reads and writes alike before any statement runs:
  // taken() stays empty.
  EXPECT_EQ(notes().WithContext(before.get_token()).Create(a).error().msg, "context canceled");
  EXPECT_TRUE(taken().empty());

  std::vector<Note> many;
  // Three thousand rows give the ordered LIKE query enough work to still be running when the hook
  // pulls the stop.
  for (int i = 0; i < 3000; ++i) many.push_back(Note{.Title = numbered("n", i)});
  ASSERT_TRUE(notes().Create(many));

  // Stopped while the statement runs: the hook sees the statement start and pulls the stop.
  std::stop_source during;
  Options o;
  o.on_statement = [&](std::string_view sql) {
    if (sql.rfind("SELECT", 0) == 0) during.request_stop();
  };
  auto watched = open(o);
  auto r2 = Do<Note>(watched).WithContext(during.get_token()).Where(NBody.Like("%hook")).Order(NBody).Find();
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().msg, "context canceled");
  // The connection is clean afterwards.
  EXPECT_EQ(Do<Note>(watched).Count().value(), 3000);
}

TEST_F(Sql, SelectedColumnsFillOnlyTheirFields) {
  Note n{.Title = "a", .Tags = {{.Name = "x"}, {.Name = "y"}}};
  ASSERT_TRUE(notes().Create(n));
  auto joined = notes().Join(tags(), TNote.EqCol(NID)).Find();
  ASSERT_TRUE(joined);
  // The join gives one note per matching tag, two here, and Count over the join counts the same
  // two.
  ASSERT_EQ(joined->size(), 2u);  // one per joined row, the note's own columns
  EXPECT_EQ((*joined)[0].Title, "a");
  EXPECT_EQ(notes().Join(tags(), TNote.EqCol(NID)).Count().value(), 2);

  // Selecting only NID fills ID and leaves every other field at its zero value.
  auto ids = notes().Join(tags(), TNote.EqCol(NID), TName.Eq("y")).Select(NID).Find();
  ASSERT_EQ(ids->size(), 1u);
  EXPECT_EQ((*ids)[0].ID, n.ID);
  EXPECT_EQ((*ids)[0].Title, "");
  EXPECT_TRUE((*ids)[0].CreatedAt.IsZero());

  // All tags belong to one note, so grouping by note_id gives one row with NoteID filled.
  auto grouped = tags().Group(TNote).Select(TID, TNote).Find();
  ASSERT_EQ(grouped->size(), 1u);
  EXPECT_EQ((*grouped)[0].NoteID, n.ID);
}

TEST_F(Sql, DevelopmentLogShowsPlaceholdersNotValues) {
  Options o;
  o.log_statements = true;
  auto logged = open(o);
  testsupport::TempDir out;
  std::string path = out.join("stdout");
  // stdout is flushed before fd 1 is redirected and again before it is restored, so buffered
  // output goes only where it was written.
  std::fflush(stdout);
  int saved = ::dup(1);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(fd, 1);
  ::close(fd);
  Note secret{.Title = "s3cret-value"};
  (void)Do<Note>(logged).Create(secret);
  (void)Do<Note>(logged).Where(NTitle.Eq("s3cret-value")).First();
  Note again{.Title = "s3cret-value"};
  (void)Do<Note>(logged).Create(again);  // fails: taken
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  std::string log = testsupport::read_file(path);
  // The log must hold the placeholder and never the bound value, yet still show the caller's file,
  // the row count and the error of the failing insert.
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  EXPECT_NE(log.find("WHERE `t_note`.`title` = ?"), std::string::npos) << log;
  EXPECT_NE(log.find("sql_test.cpp:"), std::string::npos) << log;
  EXPECT_NE(log.find("[rows:1]"), std::string::npos) << log;
  EXPECT_NE(log.find("UNIQUE constraint failed: t_note.title"), std::string::npos) << log;
}

TEST_F(Sql, ConcurrentReadersAndWritersShareThePool) {
  std::vector<std::thread> ts;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Titles such as "t2-17" are unique per thread and step, so no insert can fail on the
        // Unique title.
        Note n{.Title = numbered(numbered("t", t) + "-", i)};
        if (!notes().Create(n)) ++failures;
        if (!notes().Where(NID.Eq(n.ID)).First()) ++failures;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Four threads times fifty inserts gives 200.
  EXPECT_EQ(notes().Count().value(), 200);
}

// Statements are kept per connection between uses: what one use leaves behind must never
// reach the next.
class KeptStatements : public Sql {
 protected:
  // Every value of the first row (NULL as "null"), read on the given connection.
  std::vector<std::string> row(Conn& conn, std::string_view sql, const std::vector<Value>& args = {}) {
    std::vector<std::string> out;
    auto r = run_statement(
        conn, *db, sql, args,
        [&](Stmt& s) {
          // Only the first row is kept. An error replaces everything with one "error: …" entry so
          // that whole vectors can be compared.
          if (!out.empty()) return;
          for (int i = 0; i < s.column_count(); ++i) out.emplace_back(s.is_null(i) ? "null" : s.text(i));
        },
        std::source_location::current());
    if (!r) out = {"error: " + r.error().msg};
    return out;
  }
  std::vector<std::string> row_of(const std::string& sql, const std::vector<Value>& args = {}) {
    auto lease = db->lease();
    return row(**lease, sql, args);
  }
};

TEST_F(KeptStatements, BindingsAndFailuresDoNotCarryOver) {
  const std::string both = "SELECT ?1 IS NULL, ?2";
  EXPECT_EQ(row_of(both, {int64_t{5}, std::string("x")}), (std::vector<std::string>{"0", "x"}));
  // Run without arguments, both parameters read as NULL, so the previous run's 5 and "x" were
  // cleared.
  EXPECT_EQ(row_of(both), (std::vector<std::string>{"1", "null"}));

  // A write that failed once runs again with new values.
  const std::string insert = "INSERT INTO t_note (title) VALUES (?) RETURNING id";
  EXPECT_EQ(row_of(insert, {std::string("a")}), (std::vector<std::string>{"1"}));
  EXPECT_EQ(row_of(insert, {std::string("a")}),
            (std::vector<std::string>{"error: UNIQUE constraint failed: t_note.title"}));
  // The statement that just failed on the Unique title runs again with "b" and gets the next id,
  // 2.
  EXPECT_EQ(row_of(insert, {std::string("b")}), (std::vector<std::string>{"2"}));

  // A value refused at binding leaves nothing behind either.
  {
    auto lease = db->lease();
    sqlite3_limit((*lease)->raw(), SQLITE_LIMIT_LENGTH, 100);
    EXPECT_EQ(row(**lease, both, {std::string(200, 'x'), int64_t{1}}),
              (std::vector<std::string>{"error: string or blob too big"}));
    // After the bind refused a 200-byte value, a NULL binds without trouble on the same
    // connection.
    EXPECT_EQ(row(**lease, both, {nullptr, int64_t{1}}), (std::vector<std::string>{"1", "1"}));
    // 1000000000 is SQLite's default maximum length, so the connection is put back as it was.
    sqlite3_limit((*lease)->raw(), SQLITE_LIMIT_LENGTH, 1000000000);
  }

  // Stopped midway, the same statement runs whole on the next use.
  std::stop_source stop;
  Options o;
  o.on_statement = [&](std::string_view sql) {
    // The hook already fires on the first run below, but the lease has no stop token yet, so that
    // run completes. The token is stopped before set_stop attaches it.
    if (sql.starts_with("WITH")) stop.request_stop();
  };
  auto watched = open(o);
  auto lease = watched->lease();
  const std::string slow = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                           "SELECT count(*) FROM n";
  EXPECT_EQ(row(**lease, slow, {int64_t{1000}}), (std::vector<std::string>{"1000"}));
  const std::stop_token token = stop.get_token();
  (*lease)->set_stop(&token);
  // A hundred million steps cannot finish before the stopped token is checked, so the run ends as
  // canceled.
  EXPECT_EQ(row(**lease, slow, {int64_t{100000000}}), (std::vector<std::string>{"error: context canceled"}));
  (*lease)->set_stop(nullptr);
  EXPECT_EQ(row(**lease, slow, {int64_t{1000}}), (std::vector<std::string>{"1000"}));
}

TEST_F(KeptStatements, FollowSchemaChangesMadeElsewhere) {
  add({"a"});
  auto lease = db->lease();
  const std::string all = "SELECT * FROM t_note WHERE title = ?";
  const size_t before = row(**lease, all, {std::string("a")}).size();
  ASSERT_GT(before, 1u);

  auto other = open({});
  auto w = other->lease();
  // The change is made through a different DB on the same file, and the kept SELECT * on the first
  // connection still picks up the new column, which reads as null.
  ASSERT_TRUE((*w)->exec("ALTER TABLE t_note ADD COLUMN extra text"));
  auto after = row(**lease, all, {std::string("a")});
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.back(), "null");

  ASSERT_TRUE((*w)->exec("DROP TABLE t_note"));
  EXPECT_EQ(row(**lease, all, {std::string("a")}), (std::vector<std::string>{"error: no such table: t_note"}));
  ASSERT_TRUE((*w)->exec("CREATE TABLE t_note (title text, n integer)"));
  ASSERT_TRUE((*w)->exec("INSERT INTO t_note VALUES ('a', 7)"));
  // After the table is dropped and rebuilt with other columns, the same text returns the new
  // layout, "a" and 7.
  EXPECT_EQ(row(**lease, all, {std::string("a")}), (std::vector<std::string>{"a", "7"}));
}

TEST_F(KeptStatements, TheSameTextRunsInsideItsOwnRun) {
  add({"a", "b", "c"});
  auto lease = db->lease();
  const std::string ids = "SELECT id FROM t_note ORDER BY id";
  std::vector<int64_t> outer;
  std::vector<size_t> inner;
  ASSERT_TRUE(run_statement(
      **lease, *db, ids, {},
      [&](Stmt& s) {
        outer.push_back(s.int64(0));
        size_t n = 0;
        // The outer statement is in the middle of stepping, so the inner run of the same text on
        // the same connection must get a statement of its own. Each inner run sees all 3 rows.
        EXPECT_TRUE(run_statement(**lease, *db, ids, {}, [&](Stmt&) { ++n; }, std::source_location::current()));
        inner.push_back(n);
      },
      std::source_location::current()));
  EXPECT_EQ(outer, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(inner, (std::vector<size_t>{3, 3, 3}));
}

TEST_F(KeptStatements, AReadLeftMidwayHoldsNoLock) {
  add({"a", "b", "c"});
  {
    auto lease = db->lease();
    EXPECT_THROW((void)run_statement(
                     **lease, *db, "SELECT id FROM t_note", {},
                     [](Stmt&) { throw std::runtime_error("stop here"); }, std::source_location::current()),
                 std::runtime_error);
    // The connection stays in this thread's hands, its statement kept: a writer elsewhere
    // must still be able to commit.
    Options o;
    o.busy_timeout_ms = 50;
    auto other = open(o);
    Note n{.Title = "d"};
    // With a 50 ms busy timeout, the other handle's insert succeeds only if the abandoned read no
    // longer holds its lock.
    EXPECT_TRUE(Do<Note>(other).Create(n));
  }
  EXPECT_EQ(notes().Count().value(), 4);
}

TEST_F(KeptStatements, AreBoundedPerConnectionKeepingTheLatest) {
  auto lease = db->lease();
  // How often the statement serving a text has run, this run included.
  auto runs = [&](const std::string& sql) {
    int n = 0;
    EXPECT_TRUE(run_statement(
        **lease, *db, sql, {}, [&](Stmt& s) { n = sqlite3_stmt_status(s.raw(), SQLITE_STMTSTATUS_RUN, 0); },
        std::source_location::current()));
    return n;
  };
  EXPECT_EQ(runs("SELECT 'first'"), 1);
  EXPECT_EQ(runs("SELECT 'first'"), 2);
  for (size_t i = 0; i < Conn::kMaxCached + 10; ++i) EXPECT_EQ(runs("SELECT " + std::to_string(i)), 1);
  EXPECT_EQ((*lease)->cached_statements(), Conn::kMaxCached);
  // kMaxCached + 10 other texts pushed 'first' out as the least recently used, so it is prepared
  // anew.
  EXPECT_EQ(runs("SELECT 'first'"), 1);  // the least recently used went first
  EXPECT_EQ(runs("SELECT 'first'"), 2);

  const std::string wide = "SELECT '" + std::string(Conn::kMaxCachedText, 'x') + "'";
  // This text is longer than kMaxCachedText because of the quotes and SELECT around it. It is
  // prepared each time, and the cache size does not change.
  EXPECT_EQ(runs(wide), 1);
  EXPECT_EQ(runs(wide), 1);
  EXPECT_EQ((*lease)->cached_statements(), Conn::kMaxCached);
}

TEST(SqlSettings, MemoryStatisticsAreOffForEveryOpener) {
  testsupport::TempDir dir;
  auto db = DB::Open(dir.join("m.db"));
  ASSERT_TRUE(db);
  auto lease = (*db)->lease();
  ASSERT_TRUE((*lease)->exec("CREATE TABLE t (x text)"));
  EXPECT_TRUE(configure());
  // With a connection open and a table created, a reading of 0 means SQLite is not counting memory
  // after configure().
  EXPECT_EQ(sqlite3_memory_used(), 0);
}

}  // namespace
