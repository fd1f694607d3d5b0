/*
 * Builds the typed query objects of the catalogue tables from their schemas. Each table
 * constructor takes the table name from schema() and sets ALL to that table's asterisk. It then
 * looks up one typed column per field by the name used in schema(), creates any has-many links and
 * records the columns in fieldMap. Use builds a root on one source, clone copies a table or root
 * onto another, and Transaction passes the root and callback to root_transaction.
 */
#include "gen/mquery/mquery.hpp"

namespace gen::mquery {

using data::md::Product;
using data::md::ProductGenre;
using data::md::ProductTag;
using lib::sql::column_of;
using lib::sql::switched;

// db is copied into productDo rather than moved because the four HasMany links below are built on
// it too; moving it first would leave them an empty pointer.
product::product(std::shared_ptr<lib::sql::Source> db) : productDo(db) {
  const auto& s = Product::schema();
  const std::string& t = s.table();
  ALL = lib::sql::Asterisk(t);
  // Each name here must match a t.column name in Product::schema().
  ID = column_of<lib::sql::Int64>(s, t, "id");
  ParentID = column_of<lib::sql::Int64>(s, t, "parent_id");
  GV = column_of<lib::sql::String>(s, t, "gv");
  MediaID = column_of<lib::sql::Int64>(s, t, "media_id");
  TmdbID = column_of<lib::sql::Int64>(s, t, "tmdb_id");
  CollectionID = column_of<lib::sql::Int64>(s, t, "collection_id");
  Type = column_of<lib::sql::String>(s, t, "type");
  Title = column_of<lib::sql::String>(s, t, "title");
  Overview = column_of<lib::sql::String>(s, t, "overview");
  Cover = column_of<lib::sql::String>(s, t, "cover");
  Pic = column_of<lib::sql::String>(s, t, "pic");
  Area = column_of<lib::sql::String>(s, t, "area");
  Language = column_of<lib::sql::String>(s, t, "language");
  VoteAverage = column_of<lib::sql::Float32>(s, t, "vote_average");
  Popularity = column_of<lib::sql::Float32>(s, t, "popularity");
  Path = column_of<lib::sql::String>(s, t, "path");
  SeasonName = column_of<lib::sql::String>(s, t, "season_name");
  SeasonCount = column_of<lib::sql::Int>(s, t, "season_count");
  SeasonNumber = column_of<lib::sql::Int>(s, t, "season_number");
  EpisodeName = column_of<lib::sql::String>(s, t, "episode_name");
  EpisodeCount = column_of<lib::sql::Int>(s, t, "episode_count");
  EpisodeNumber = column_of<lib::sql::Int>(s, t, "episode_number");
  Adult = column_of<lib::sql::Bool>(s, t, "adult");
  Success = column_of<lib::sql::Bool>(s, t, "success");
  GenreStr = column_of<lib::sql::String>(s, t, "genre_str");
  TagStr = column_of<lib::sql::String>(s, t, "tag_str");
  ReleaseDate = column_of<lib::sql::Time>(s, t, "release_date");
  CreatedAt = column_of<lib::sql::Time>(s, t, "created_at");
  UpdatedAt = column_of<lib::sql::Time>(s, t, "updated_at");
  // The link names are the first argument of has_many in the schema.
  Genres = productHasManyGenres(db, "Genres");
  Tags = productHasManyTags(db, "Tags");
  Seasons = productHasManySeasons(db, "Seasons");
  Episodes = productHasManyEpisodes(db, "Episodes");
  // fieldMap holds the 29 column fields only; the links have no column, so they are left out.
  fieldMap = lib::sql::make_field_map({&ID, &ParentID, &GV, &MediaID, &TmdbID, &CollectionID, &Type, &Title,
        &Overview, &Cover, &Pic, &Area, &Language, &VoteAverage, &Popularity, &Path, &SeasonName, &SeasonCount,
        &SeasonNumber, &EpisodeName, &EpisodeCount, &EpisodeNumber, &Adult, &Success, &GenreStr, &TagStr,
        &ReleaseDate, &CreatedAt, &UpdatedAt});
}

product product::clone(std::shared_ptr<lib::sql::Source> db) const {
  // switched copies this object onto db through its productDo part. The four links are then
  // rebound one by one with with_source, so they follow the new source too.
  product p = switched<product, productDo>(*this, db);
  p.Genres = Genres.with_source(db);
  p.Tags = Tags.with_source(db);
  p.Seasons = Seasons.with_source(db);
  p.Episodes = Episodes.with_source(db);
  return p;
}

// With no links to build, db can be moved straight into the base.
productGenre::productGenre(std::shared_ptr<lib::sql::Source> db) : productGenreDo(std::move(db)) {
  const auto& s = ProductGenre::schema();
  const std::string& t = s.table();
  ALL = lib::sql::Asterisk(t);
  ID = column_of<lib::sql::Int64>(s, t, "id");
  ProductID = column_of<lib::sql::Int64>(s, t, "product_id");
  Name = column_of<lib::sql::String>(s, t, "name");
  // The three columns, in schema order.
  fieldMap = lib::sql::make_field_map({&ID, &ProductID, &Name});
}

productGenre productGenre::clone(std::shared_ptr<lib::sql::Source> db) const {
  return switched<productGenre, productGenreDo>(*this, db);
}

productTag::productTag(std::shared_ptr<lib::sql::Source> db) : productTagDo(std::move(db)) {
  const auto& s = ProductTag::schema();
  const std::string& t = s.table();
  ALL = lib::sql::Asterisk(t);
  ID = column_of<lib::sql::Int64>(s, t, "id");
  ProductID = column_of<lib::sql::Int64>(s, t, "product_id");
  Name = column_of<lib::sql::String>(s, t, "name");
  fieldMap = lib::sql::make_field_map({&ID, &ProductID, &Name});
}

productTag productTag::clone(std::shared_ptr<lib::sql::Source> db) const {
  return switched<productTag, productTagDo>(*this, db);
}

product newProduct(std::shared_ptr<lib::sql::Source> db) { return product(std::move(db)); }
productGenre newProductGenre(std::shared_ptr<lib::sql::Source> db) { return productGenre(std::move(db)); }
productTag newProductTag(std::shared_ptr<lib::sql::Source> db) { return productTag(std::move(db)); }

// q.db and every table object share the one source; the tables are built in the order of their
// members.
Query Use(std::shared_ptr<lib::sql::Source> db) {
  Query q;
  q.db = db;
  q.Product = newProduct(db);
  q.ProductGenre = newProductGenre(db);
  q.ProductTag = newProductTag(db);
  return q;
}

// Replaces the whole default root Q by assignment.
void SetDefault(std::shared_ptr<lib::sql::Source> db) { Q = Use(std::move(db)); }

// Unlike Use, each table is cloned from this root's own object onto tx rather than built afresh,
// and the root's handle is set to tx as well.
Query Query::clone(std::shared_ptr<lib::sql::Source> tx) const {
  Query q;
  q.db = tx;
  q.Product = Product.clone(tx);
  q.ProductGenre = ProductGenre.clone(tx);
  q.ProductTag = ProductTag.clone(tx);
  return q;
}

// The callback, this root and the caller's source location go to root_transaction, and its status
// is returned unchanged.
lib::Status Query::Transaction(const std::function<lib::Status(Query& tx)>& fc, std::source_location loc) const {
  return lib::sql::root_transaction(*this, fc, loc);
}

}  // namespace gen::mquery
