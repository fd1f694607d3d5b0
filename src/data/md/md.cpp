/*
 * Describes how the catalogue records map onto products.db and opens that file. Each schema()
 * builds its Schema once, in a function-local static, from a lambda that gives the table, a type
 * tag and each column with its member and flags. Later calls return that same object. NewORM opens
 * the file, runs AutoMigrate over the list from Tabs, and returns the handle or the first error.
 */
#include "data/md/md.hpp"

#include "data/orm/orm.hpp"
#include "lib/sql/migrate.hpp"

namespace data::md {

using namespace lib::sql;

const Schema<ProductGenre>& ProductGenre::schema() {
  // The column names given here are the names the query objects look up, so renaming one means
  // changing both places.
  static const Schema<ProductGenre> s("j_product_genre", "md.ProductGenre", [](auto& t) {
    t.column("id", &ProductGenre::ID, PrimaryKey);
    t.column("product_id", &ProductGenre::ProductID, Index);
    t.column("name", &ProductGenre::Name, Index);
  });
  return s;
}

const Schema<ProductTag>& ProductTag::schema() {
  static const Schema<ProductTag> s("j_product_tag", "md.ProductTag", [](auto& t) {
    t.column("id", &ProductTag::ID, PrimaryKey);
    t.column("product_id", &ProductTag::ProductID, Index);
    t.column("name", &ProductTag::Name, Index);
  });
  return s;
}

const Schema<Product>& Product::schema() {
  static const Schema<Product> s("j_product", "md.Product", [](auto& t) {
    t.column("id", &Product::ID, PrimaryKey);
    t.column("parent_id", &Product::ParentID, Index);
    // gv is the only column of this table flagged Unique; the other lookup columns only get Index.
    t.column("gv", &Product::GV, Unique);
    t.column("media_id", &Product::MediaID, Index);
    t.column("tmdb_id", &Product::TmdbID, Index);
    t.column("collection_id", &Product::CollectionID, Index);
    t.column("type", &Product::Type, Index);
    t.column("title", &Product::Title);
    t.column("overview", &Product::Overview, LongText);
    t.column("cover", &Product::Cover);
    t.column("pic", &Product::Pic);
    t.column("area", &Product::Area);
    t.column("language", &Product::Language);
    t.column("vote_average", &Product::VoteAverage);
    t.column("popularity", &Product::Popularity);
    t.column("path", &Product::Path);
    t.column("season_name", &Product::SeasonName);
    t.column("season_count", &Product::SeasonCount);
    t.column("season_number", &Product::SeasonNumber);
    t.column("episode_name", &Product::EpisodeName);
    t.column("episode_count", &Product::EpisodeCount);
    t.column("episode_number", &Product::EpisodeNumber);
    t.column("adult", &Product::Adult);
    t.column("success", &Product::Success, Index);
    t.column("genre_str", &Product::GenreStr);
    t.column("tag_str", &Product::TagStr);
    t.column("release_date", &Product::ReleaseDate, Index);
    t.column("created_at", &Product::CreatedAt, Index);
    t.column("updated_at", &Product::UpdatedAt, Index);
    // has_many takes a link name, the member to fill and the child's key column; the query objects
    // pass the same name to their HasMany links.
    t.has_many("Genres", &Product::Genres, "product_id");
    t.has_many("Tags", &Product::Tags, "product_id");
    t.has_many("Seasons", &Product::Seasons, "parent_id");
    t.has_many("Episodes", &Product::Episodes, "parent_id");
  });
  return s;
}

lib::Status Product::BeforeCreate() {
  // A count of -3 is stored as 0; positive counts and the number fields pass through unchanged.
  if (EpisodeCount < 0) EpisodeCount = 0;
  if (SeasonCount < 0) SeasonCount = 0;
  return {};
}

std::vector<const SchemaBase*> Tabs() { return {&Product::schema(), &ProductGenre::schema(), &ProductTag::schema()}; }

lib::Result<std::shared_ptr<DB>> NewORM(std::string_view folder, bool dev) {
  // products.db is opened with the same helper as db.db and migrated before it is returned; a
  // failure in either step returns through TRY.
  auto db = TRY(orm::NewSqlte(folder, "products.db", dev));
  auto tabs = Tabs();
  TRY(AutoMigrate(db, tabs));
  return db;
}

}  // namespace data::md
