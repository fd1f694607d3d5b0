#include "data/catalogue_db/catalogue_db.hpp"

#include "data/open_db/open_db.hpp"
#include "lib/sql/migrate.hpp"

namespace data::catalogue_db {

using namespace lib::sql;

MS_SQL_SCHEMA(ProductGenre, "j_product_genre", "md.ProductGenre", MS_MD_PRODUCT_GENRE)
MS_SQL_SCHEMA(ProductTag, "j_product_tag", "md.ProductTag", MS_MD_PRODUCT_TAG)
MS_SQL_SCHEMA(Product, "j_product", "md.Product", MS_MD_PRODUCT)

lib::Status Product::BeforeCreate() {
  if (EpisodeCount < 0) EpisodeCount = 0;
  if (SeasonCount < 0) SeasonCount = 0;
  return {};
}

std::vector<const SchemaBase*> Tabs() { return {&Product::schema(), &ProductGenre::schema(), &ProductTag::schema()}; }

lib::Result<std::shared_ptr<DB>> NewORM(std::string_view folder, bool dev) {
  auto db = TRY(open_db::NewSqlte(folder, "products.db", dev, open_db::kCatalogueReading));
  auto tabs = Tabs();
  TRY(AutoMigrate(db, tabs));
  {
    // A search filters by kind, library and title, and counts what it finds: this index
    // holds all three, so the count reads no entry and the page reads only those it shows.
    Lease lease = TRY(db->lease());
    TRY(lease->exec(kSearchIndex));
  }
  return db;
}

}  // namespace data::catalogue_db
