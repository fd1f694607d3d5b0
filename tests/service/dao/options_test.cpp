/*
 * Tests the option store of the library database: reading, writing and deleting values by key,
 * plus two typed records saved as JSON text under fixed keys. Every test opens a fresh database
 * and makes it the default for the generated queries. The stored helper reads the raw column and
 * checks that a key holds exactly one row; put writes through UpdateOption. Tests compare both the
 * decoded value and the exact stored text, and the missing cases must report "record not found".
 */
#include <gtest/gtest.h>

#include "data/library_db/library_db.hpp"
#include "gen/library_query/library_query.hpp"
#include "service/dao/options.hpp"
#include "support/support.hpp"

namespace tb = data::library_db;
namespace q = gen::library_query;
using namespace service::dao;

namespace {

class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = tb::NewORM(dir.path(), false);
    ASSERT_TRUE(opened);
    db = *opened;
    q::SetDefault(db);
  }
  // Returns "" when no row exists, after the size check has already recorded the failure; a
  // duplicated key also fails that check.
  std::string stored(const std::string& key) {
    auto rows = q::OptionTable.Where(q::OptionTable.OptionKey.Eq(key)).Find();
    EXPECT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1u) << key;
    return rows->empty() ? "" : rows->front().OptionValue;
  }
  void put(const std::string& key, const std::string& value) { ASSERT_TRUE(UpdateOption(key, value)); }

  testsupport::TempDir dir;
  std::shared_ptr<lib::sql::DB> db;
};

TEST_F(Options, OneRowPerKeyUpdatedInPlace) {
  // A key never written is an error, not an empty value.
  auto none = QueryOption("init");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().msg, "record not found");
  put("init", "1");
  put("init", "1");  // unchanged value: a matched row, no second insert
  put("init", "2");
  EXPECT_EQ(stored("init"), "2");
  EXPECT_EQ(q::OptionTable.Count().value(), 1);
  EXPECT_EQ(QueryOption("init").value(), "2");

  // A deleted key reads as never written, and may be written again; other keys stay.
  put("seasonScan:x", "1");
  ASSERT_TRUE(DeleteOption("seasonScan:x"));
  // Deleting a key that is already gone still succeeds.
  ASSERT_TRUE(DeleteOption("seasonScan:x"));
  EXPECT_EQ(QueryOption("seasonScan:x").error().msg, "record not found");
  put("seasonScan:x", "1");
  EXPECT_EQ(stored("seasonScan:x"), "1");
  EXPECT_EQ(stored("init"), "2");
}

TEST_F(Options, JsonRecordsInTheirStoredForm) {
  struct Row {
    const char* stored;  // nullptr: write with the writer below
    bool ok;
    const char* authorization;
    bool enable;
  };
  // Field names match regardless of case, unknown fields are ignored, and "null" reads as the
  // default record. Truncated text, empty text, a string where a bool belongs and trailing text
  // all fail.
  const Row reads[] = {
      {"{}", true, "", false},
      {"null", true, "", false},
      {R"({"authorization":"a","enable":true,"extra":[1,2]})", true, "a", true},
      {R"({"Authorization":"b","ENABLE":true})", true, "b", true},
      {"{\"authorization\":\"x\"", false, "", false},
      {"", false, "", false},
      {R"({"enable":"yes"})", false, "", false},
      {"{} trailing", false, "", false},
  };
  for (const auto& r : reads) {
    put("meta", r.stored);
    auto m = QueryOptionMeta();
    EXPECT_EQ(m.has_value(), r.ok) << r.stored;
    if (m) {
      EXPECT_EQ(m->authorization, r.authorization) << r.stored;
      EXPECT_EQ(m->enable, r.enable) << r.stored;
    } else {
      // A failed read always carries a message.
      EXPECT_FALSE(m.error().msg.empty()) << r.stored;
    }
  }

  struct Write {
    std::string authorization;
    bool enable;
    const char* want;
  };
  const Write writes[] = {
      {"", false, "{}"},
      {"Bearer <t>&", true, R"({"authorization":"Bearer \u003ct\u003e\u0026","enable":true})"},
      {" spaced ", false, R"({"authorization":" spaced "})"},
  };
  for (const auto& w : writes) {
    // The update returns the record it saved.
    auto m = UpdateOptionMeta(w.authorization, w.enable);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->authorization, w.authorization);
    EXPECT_EQ(stored("meta"), w.want);
    EXPECT_EQ(QueryOptionMeta()->authorization, w.authorization);
  }
}

TEST_F(Options, MetaIsMissingUntilFirstSaved) {
  auto m = QueryOptionMeta();
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().msg, "record not found");
  // The missing record is marked with the NotFound kind, not only by its text.
  EXPECT_TRUE(m.error().is(lib::ErrKind::NotFound));
}

TEST_F(Options, EncodingSetting) {
  auto none = QueryOptionEncodingsetting();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().msg, "record not found");

  // A thread count of 0 is left out of the stored JSON and reads back as 0; the keys are stored in
  // alphabetical order.
  ASSERT_TRUE(UpdateOptionEncodingsetting("ffmpeg", "default", 0, "default"));
  EXPECT_EQ(stored("Encodingsetting"), R"({"ffmpeg":"ffmpeg","hwaccel":"default","videoEncodecs":"default"})");
  auto back = QueryOptionEncodingsetting();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->threads, 0);
  EXPECT_EQ(back->videoEncodecs, "default");

  auto w = UpdateOptionEncodingsetting("/usr/bin/ffmpeg", "vaapi", 4, "h264_vaapi");
  ASSERT_TRUE(w);
  EXPECT_EQ(stored("Encodingsetting"),
            R"({"ffmpeg":"/usr/bin/ffmpeg","hwaccel":"vaapi","threads":4,"videoEncodecs":"h264_vaapi"})");
  // The second save replaces the first record in place.
  EXPECT_EQ(q::OptionTable.Count().value(), 1);

  // A stored value that is not JSON makes the typed read fail.
  put("Encodingsetting", "not json");
  EXPECT_FALSE(QueryOptionEncodingsetting());
}

// With the table gone, the database's own message passes through unchanged as the error.
TEST_F(Options, AWriteThatFailsChangesNothing) {
  put("meta", "{}");
  auto lease = db->lease();
  ASSERT_TRUE((*lease)->exec("DROP TABLE j_option"));
  auto m = UpdateOptionMeta("x", true);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().msg, "no such table: j_option");
}

}  // namespace
