/*
 * Tests for the catalogue database file. Before each test the fixture opens a fresh file through
 * md::NewORM in a temporary directory and binds the generated gen::catalogue_query handle to it.
 * Each test then checks the result from two sides. The sqlite3 shell reads schema, index,
 * query-plan and stored-value text as an outside process sees it, and the generated handle writes
 * and reads entries. Because every test starts from an empty file, row counts and ids in the
 * checks depend only on what that test inserts.
 */
#include <gtest/gtest.h>

#include "data/catalogue_db/catalogue_db.hpp"
#include "gen/catalogue_query/catalogue_query.hpp"
#include "support/support.hpp"

namespace md = data::catalogue_db;

namespace {

// Runs one statement through the sqlite3 shell: columns are joined by '|' and each row ends in a
// newline. A nonzero exit fails the test with the shell's stderr, but the output is still returned
// so the caller's comparison also reports.
std::string shell(const std::string& file, const std::string& sql) {
  auto r = testsupport::run({"sqlite3", "-batch", "-noheader", "-separator", "|", file, sql});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// One row per j_product column in cid order, as name|lowercased declared type|pk flag. Only id
// carries pk 1.
const char* const kProductColumns =
    "id|integer|1\nparent_id|integer|0\ngv|text|0\nmedia_id|integer|0\ntmdb_id|integer|0\n"
    "collection_id|integer|0\ntype|text|0\ntitle|text|0\noverview|longtext|0\ncover|text|0\npic|text|0\n"
    "area|text|0\nlanguage|text|0\nvote_average|real|0\npopularity|real|0\npath|text|0\nseason_name|text|0\n"
    "season_count|integer|0\nseason_number|integer|0\nepisode_name|text|0\nepisode_count|integer|0\n"
    "episode_number|integer|0\nadult|numeric|0\nsuccess|numeric|0\ngenre_str|text|0\ntag_str|text|0\n"
    "release_date|datetime|0\ncreated_at|datetime|0\nupdated_at|datetime|0\n";

// Rows of table|index|unique flag|column, sorted by table then index name. idx_j_product_search
// has three rows because it is one composite index over type, media_id and title in that order.
// The autoindex on gv is the only unique one.
const char* const kIndexes =
    "j_product|idx_j_product_collection_id|0|collection_id\n"
    "j_product|idx_j_product_created_at|0|created_at\n"
    "j_product|idx_j_product_media_id|0|media_id\n"
    "j_product|idx_j_product_parent_id|0|parent_id\n"
    "j_product|idx_j_product_release_date|0|release_date\n"
    "j_product|idx_j_product_search|0|type\n"
    "j_product|idx_j_product_search|0|media_id\n"
    "j_product|idx_j_product_search|0|title\n"
    "j_product|idx_j_product_success|0|success\n"
    "j_product|idx_j_product_tmdb_id|0|tmdb_id\n"
    "j_product|idx_j_product_type|0|type\n"
    "j_product|idx_j_product_updated_at|0|updated_at\n"
    "j_product|sqlite_autoindex_j_product_1|1|gv\n"
    "j_product_genre|idx_j_product_genre_name|0|name\n"
    "j_product_genre|idx_j_product_genre_product_id|0|product_id\n"
    "j_product_tag|idx_j_product_tag_name|0|name\n"
    "j_product_tag|idx_j_product_tag_product_id|0|product_id\n";

// SetUp uses ASSERT, so a failed open ends the test before its body runs and q is never used
// unbound.
class MetadataDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = md::NewORM(dir.path(), false);
    ASSERT_TRUE(db) << db.error().msg;
    q = gen::catalogue_query::Use(*db);
  }
  // The file name NewORM uses inside the directory; every shell check reads this path.
  std::string file() const { return dir.join("products.db"); }
  testsupport::TempDir dir;
  gen::catalogue_query::Query q;
};

TEST_F(MetadataDb, SchemaAsTheShellSeesIt) {
  // SQLite creates sqlite_sequence when the first AUTOINCREMENT table is created. Its place right
  // after j_product therefore pins the creation order as well as the names.
  EXPECT_EQ(shell(file(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"),
            "j_product\nsqlite_sequence\nj_product_genre\nj_product_tag\n");
  EXPECT_EQ(shell(file(), "SELECT name, lower(type), pk FROM pragma_table_info('j_product') ORDER BY cid"),
            kProductColumns);
  // The genre and tag tables share one three-column shape, so a single expected text serves both.
  for (const char* t : {"j_product_genre", "j_product_tag"}) {
    EXPECT_EQ(shell(file(), std::string("SELECT name, lower(type), pk FROM pragma_table_info('") + t + "')"),
              "id|integer|1\nproduct_id|integer|0\nname|text|0\n");
  }
  EXPECT_EQ(shell(file(),
                  "SELECT m.name, l.name, l.\"unique\", i.name FROM sqlite_master m, pragma_index_list(m.name) l, "
                  "pragma_index_info(l.name) i WHERE m.type = 'table' ORDER BY m.name, l.name"),
            kIndexes);
  // Write-ahead logging, as the library database: the catalogue's writers (index runs)
  // never hold up its readers (searches).
  EXPECT_EQ(shell(file(), "PRAGMA journal_mode"), "wal\n");
}

// A search's total reads the index alone, and its page reads only the entries that pass
// every filter, with a keyword or without.
TEST_F(MetadataDb, SearchesReadTheirFiltersFromOneIndex) {
  // The filter a keyword search produces: a type list, an escaped LIKE on title, and a media list.
  const std::string where =
      "WHERE j_product.type IN ('movie','tv') AND j_product.title LIKE '%a%' ESCAPE '\\' AND "
      "j_product.media_id IN (1,2)";
  struct Row {
    std::string sql;
    std::string plan;
  };
  // A count with a keyword, a count without one, and a 50-row page ordered by id. The counts must
  // be answered from the index alone because every column they touch is in it. The page still
  // reads table rows, but only those the index lets through.
  const Row rows[] = {
      {"SELECT count(*) FROM j_product " + where, "USING COVERING INDEX idx_j_product_search"},
      {"SELECT count(*) FROM j_product WHERE j_product.type IN ('movie','tv') AND j_product.media_id IN (1,2)",
       "USING COVERING INDEX idx_j_product_search"},
      {"SELECT j_product.* FROM j_product " + where + " ORDER BY j_product.id DESC LIMIT 50",
       "USING INDEX idx_j_product_search"},
  };
  for (const auto& r : rows) {
    // The plan text is searched as a substring, so wording elsewhere in the plan does not matter.
    const std::string plan = shell(file(), "EXPLAIN QUERY PLAN " + r.sql);
    EXPECT_NE(plan.find(r.plan), std::string::npos) << r.sql << "\n" << plan;
  }
}

// The schema text of a fresh file, byte for byte, as the releases before the one-line
// record declarations wrote it.
// The search index comes after everything they wrote, so their part stays as it was.
TEST_F(MetadataDb, FreshSchemaIsByteIdenticalToEarlierReleases) {
  // The index row is appended after the fixture text. Its rootpage of 20 holds only because it is
  // created last on a fresh file.
  EXPECT_EQ(shell(file(), "SELECT type, name, tbl_name, rootpage, sql FROM sqlite_master ORDER BY rowid"),
            testsupport::read_file(testsupport::source_dir() + "/tests/fixtures/schema/products.db.txt") +
                "index|idx_j_product_search|j_product|20|"
                "CREATE INDEX `idx_j_product_search` ON `j_product`(`type`,`media_id`,`title`)\n");
}

TEST_F(MetadataDb, StoredFormsOfAnEntry) {
  // Negative season and episode counts go in to show that they are stored as zero.
  md::Product p{.GV = "gv1", .MediaID = 3, .Type = "movie", .Title = "A", .VoteAverage = 7.3f, .Popularity = 0.5f,
                .SeasonCount = -2, .EpisodeCount = -3, .Success = true,
                .ReleaseDate = md::DateTime::ParseStored("2019-12-31 00:00:00+08:00")};
  ASSERT_TRUE(q.Product.Create(p));
  // Create writes the stored zero back into the struct, not just into the row.
  EXPECT_EQ(p.SeasonCount, 0);
  EXPECT_EQ(p.EpisodeCount, 0);
  // Printing with %.15f shows that the column holds the float widened to double: 7.3f reads
  // 7.300000190734863, not 7.3. Unset optionals have typeof null.
  EXPECT_EQ(shell(file(), "SELECT printf('%.15f', vote_average), season_count, episode_count, adult, success, "
                          "typeof(parent_id), typeof(collection_id), release_date, area, tag_str FROM j_product"),
            "7.300000190734863|0|0|0|1|null|null|2019-12-31 00:00:00+08:00||\n");
  // The value read back compares equal to 7.3f and to its exact double widening, so the round trip
  // loses nothing.
  auto back = q.Product.Where(q.Product.GV.Eq("gv1")).First();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->VoteAverage, 7.3f);
  EXPECT_EQ(static_cast<double>(back->VoteAverage), 7.300000190734863);
  EXPECT_FALSE(back->ParentID.has_value());
  EXPECT_EQ(back->ReleaseDate->Stored(), "2019-12-31 00:00:00+08:00");
}

TEST_F(MetadataDb, AnEntryAndItsGenresGoInTogetherOrNotAtAll) {
  // Create fills each genre's ProductID with the new entry's id and gives each genre its own id.
  md::Product p{.GV = "gv1", .Type = "movie", .Genres = {{.Name = "Drama"}, {.Name = "Crime"}}};
  ASSERT_TRUE(q.Product.Create(p));
  for (const auto& g : p.Genres) {
    EXPECT_EQ(g.ProductID, p.ID);
    EXPECT_GT(g.ID, 0);
  }
  // A duplicate gv fails on the unique gv index. The genre table afterwards still holds only Drama
  // and Crime, so the failed entry's genre was not kept either.
  md::Product dup{.GV = "gv1", .Type = "movie", .Genres = {{.Name = "Orphan"}}};
  auto st = q.Product.Create(dup);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().msg, "UNIQUE constraint failed: j_product.gv");
  EXPECT_EQ(shell(file(), "SELECT group_concat(name) FROM (SELECT name FROM j_product_genre ORDER BY id)"),
            "Drama,Crime\n");

  // Seasons and episodes are the children by parent_id under both names.
  md::Product show{.GV = "show", .Type = "tv"};
  ASSERT_TRUE(q.Product.Create(show));
  md::Product s1{.ParentID = show.ID, .GV = "s1", .Type = "season"};
  ASSERT_TRUE(q.Product.Create(s1));
  // Filtering on tv and movie leaves out the season row itself. gv1 was created first, so it comes
  // first with its two genres and no seasons, and the show comes second with s1.
  auto loaded = q.Product.Preload(q.Product.Seasons, q.Product.Genres).Where(q.Product.Type.In({"tv", "movie"})).Find();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[0].Genres.size(), 2u);
  EXPECT_TRUE((*loaded)[0].Seasons.empty());
  ASSERT_EQ((*loaded)[1].Seasons.size(), 1u);
  EXPECT_EQ((*loaded)[1].Seasons[0].GV, "s1");
}

TEST(MetadataQuery, TableObjectsNameEveryColumnOnce) {
  gen::catalogue_query::product p;
  // 29 matches the 29 column rows in kProductColumns. Each schema field must resolve to a column
  // of j_product.
  EXPECT_EQ(p.fieldMap.size(), 29u);
  for (const auto& f : md::Product::schema().fields()) {
    auto c = p.GetFieldByName(f->name());
    ASSERT_TRUE(c.has_value()) << f->name();
    EXPECT_EQ(c->TableName(), "j_product");
  }
  // Genres and Seasons are relations, not columns, so lookup by either spelling finds nothing.
  EXPECT_FALSE(p.GetFieldByName("Genres"));
  EXPECT_FALSE(p.GetFieldByName("genres"));
  EXPECT_EQ(p.Seasons.Name(), "Seasons");
  EXPECT_EQ(p.Seasons.RelationType(), "md.Product");
  EXPECT_EQ(p.Genres.RelationType(), "md.ProductGenre");
  EXPECT_EQ(gen::catalogue_query::productGenre().fieldMap.size(), 3u);

  // The default handles exist before SetDefault, but reach no database.
  auto none = gen::catalogue_query::ProductTable.Count();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().msg, "sql: database is not open");
}

}  // namespace
