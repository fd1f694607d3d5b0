/*
 * Checks the three catalogue aggregates (genres, release years and languages) over a fresh
 * database that is seeded per test. Each query selects products by media ID and by optional type.
 * The fixture opens the ORM in a temporary folder and makes it the default for the generated query
 * layer. It then stores seven products whose genres and languages carry stray spaces, and
 * overwrites one stored date with text no layout reads. Each test drives rows of IDs and types
 * against the exact list expected. The last test drops tables to show that a failing query gives
 * no value instead of an empty list.
 */
#include <gtest/gtest.h>

#include "data/catalogue_db/catalogue_db.hpp"
#include "gen/catalogue_query/catalogue_query.hpp"
#include "service/dao/aggregates.hpp"
#include "support/support.hpp"

namespace md = data::catalogue_db;
using namespace service::dao;
using Strings = std::vector<std::string>;
using Years = std::vector<int64_t>;

namespace {

class Aggregates : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = md::NewORM(dir.path(), false);
    ASSERT_TRUE(opened);
    db = *opened;
    // The aggregate functions take no database handle, so they reach this database only through
    // the default set here.
    gen::catalogue_query::SetDefault(db);
    auto date = [](const char* s) { return std::optional<md::DateTime>(md::DateTime::ParseStored(s)); };
    std::vector<md::Product> ps = {
        {.GV = "p1", .MediaID = 1, .Type = "movie", .Language = "zh",
         .Genres = {{.Name = " Drama"}, {.Name = "Drama\u3000"}, {.Name = "Crime"}},
         .ReleaseDate = date("2021-01-01 07:00:00+08:00")},
        {.GV = "p2", .MediaID = 1, .Type = "tv", .Language = " en ",
         .Genres = {{.Name = "\u00a0"}, {.Name = "Comedy\u200b"}}, .ReleaseDate = date("2020-05-05 00:00:00+00:00")},
        {.GV = "p3", .MediaID = 1, .Type = "season", .Language = "", .Genres = {{.Name = "Animation"}}},
        {.GV = "p4", .MediaID = 2, .Type = "movie", .Language = "ja", .Genres = {{.Name = "Horror"}},
         .ReleaseDate = date("2020-12-31 23:00:00+00:00")},
        {.GV = "p5", .MediaID = 1, .Type = "episode", .Language = "\u3000", .ReleaseDate = date("0000-01-01")},
        {.GV = "p6", .MediaID = 1, .Type = "movie", .Language = "zh", .ReleaseDate = date("2021-03-03")},
        {.GV = "p7", .MediaID = 1, .Type = "collection", .ReleaseDate = date("2000-01-01")},
    };
    ASSERT_TRUE(gen::catalogue_query::ProductTable.Create(ps));
    // A stored date no layout reads: the zero time, whose year is 1.
    exec("UPDATE j_product SET release_date = 'someday' WHERE gv = 'p7'");
  }

  // Runs raw SQL on a leased connection, for changes the ORM cannot make; a failed statement stops
  // the test.
  void exec(const std::string& sql) {
    auto lease = db->lease();
    ASSERT_TRUE((*lease)->exec(sql));
  }

  testsupport::TempDir dir;
  std::shared_ptr<lib::sql::DB> db;
};

TEST_F(Aggregates, GenresTrimmedDistinctInByteOrder) {
  struct Row {
    std::vector<int64_t> ids;
    Strings types;
    Strings want;
  };
  // With {2} and "tv" the only product is p4, a movie, so the list is empty. An empty ID list
  // matches nothing rather than everything, and the unknown media 9 also gives an empty list.
  const Row rows[] = {
      {{1}, {}, {"Animation", "Comedy\u200b", "Crime", "Drama"}},
      {{1}, {"movie"}, {"Crime", "Drama"}},
      {{1, 2}, {"movie", "tv"}, {"Comedy\u200b", "Crime", "Drama", "Horror"}},
      {{2}, {"tv"}, {}},
      {{}, {}, {}},
      {{9}, {}, {}},
  };
  for (const auto& r : rows) {
    auto got = QueryProductGenres(r.ids, r.types);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, r.want);
  }
}

TEST_F(Aggregates, YearsOfTheStoredWallClockNewestFirst) {
  struct Row {
    std::vector<int64_t> ids;
    Strings types;
    Years want;
  };
  // p1 is 2021-01-01 07:00 at +08:00, which would be 2020 in UTC but counts as 2021. The movie
  // filter on media 1 keeps p1 and p6, both 2021, so the year appears once.
  const Row rows[] = {
      {{1}, {}, {2021, 2020, 1}},  // 0000 adds nothing; an unreadable date adds year 1
      {{1}, {"movie"}, {2021}},
      {{2}, {}, {2020}},
      {{1, 2}, {"tv", "movie"}, {2021, 2020}},
      {{}, {}, {}},
  };
  for (const auto& r : rows) {
    auto got = QueryProductDates(r.ids, r.types);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, r.want);
  }
}

TEST_F(Aggregates, LanguagesTrimmedWithoutEmpties) {
  // Media 1 holds "zh" twice, " en " and two blank languages; trimmed, deduplicated and sorted,
  // this gives en and zh.
  EXPECT_EQ(QueryProducLanguage({1}, {}), Strings({"en", "zh"}));
  EXPECT_EQ(QueryProducLanguage({1, 2}, {"movie"}), Strings({"ja", "zh"}));
  EXPECT_EQ(QueryProducLanguage({}, {}), Strings{});
}

// After the genre table is dropped, dates still load, so the date query never reads that table.
TEST_F(Aggregates, AFailedQueryGivesNoList) {
  exec("DROP TABLE j_product_genre");
  EXPECT_FALSE(QueryProductGenres({1}, {}).has_value());
  EXPECT_TRUE(QueryProductDates({1}, {}).has_value());
  exec("DROP TABLE j_product");
  EXPECT_FALSE(QueryProductDates({1}, {}).has_value());
  EXPECT_FALSE(QueryProducLanguage({1}, {}).has_value());
}

}  // namespace
