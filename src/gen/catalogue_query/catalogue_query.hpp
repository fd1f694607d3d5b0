// The typed query objects of the metadata database (products.db): the root Query with one
// table object per table, the default root Q and its table handles. See lib/sql/query.hpp
// for how queries are written.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string_view>
#include <tuple>

#include "data/catalogue_db/catalogue_db.hpp"
#include "lib/sql/query.hpp"
#include "lib/sql/root.hpp"
#include "lib/sql/table.hpp"

namespace gen::catalogue_query {

using IProductDo = lib::sql::Do<data::catalogue_db::Product>;
using IProductGenreDo = lib::sql::Do<data::catalogue_db::ProductGenre>;
using IProductTagDo = lib::sql::Do<data::catalogue_db::ProductTag>;
using productDo = IProductDo;
using productGenreDo = IProductGenreDo;
using productTagDo = IProductTagDo;

using productHasManyGenres = lib::sql::HasMany<data::catalogue_db::Product, data::catalogue_db::ProductGenre>;
using productHasManyTags = lib::sql::HasMany<data::catalogue_db::Product, data::catalogue_db::ProductTag>;
using productHasManySeasons = lib::sql::HasMany<data::catalogue_db::Product, data::catalogue_db::Product>;
using productHasManyEpisodes = lib::sql::HasMany<data::catalogue_db::Product, data::catalogue_db::Product>;
using productHasManyGenresTx = lib::sql::HasManyTx<data::catalogue_db::Product, data::catalogue_db::ProductGenre>;
using productHasManyTagsTx = lib::sql::HasManyTx<data::catalogue_db::Product, data::catalogue_db::ProductTag>;
using productHasManySeasonsTx = lib::sql::HasManyTx<data::catalogue_db::Product, data::catalogue_db::Product>;
using productHasManyEpisodesTx = lib::sql::HasManyTx<data::catalogue_db::Product, data::catalogue_db::Product>;

// Catalogue entries.
struct product : productDo {
  MS_SQL_TABLE(product, data::catalogue_db::Product, MS_MD_PRODUCT)
};

// Genres of entries.
struct productGenre : productGenreDo {
  MS_SQL_TABLE(productGenre, data::catalogue_db::ProductGenre, MS_MD_PRODUCT_GENRE)
};

// Tags of entries.
struct productTag : productTagDo {
  MS_SQL_TABLE(productTag, data::catalogue_db::ProductTag, MS_MD_PRODUCT_TAG)
};

product newProduct(std::shared_ptr<lib::sql::Source> db);
productGenre newProductGenre(std::shared_ptr<lib::sql::Source> db);
productTag newProductTag(std::shared_ptr<lib::sql::Source> db);

// The root: the database handle (db) and one table object per table.
struct Query : lib::sql::Root<Query> {
  product Product;
  productGenre ProductGenre;
  productTag ProductTag;

  static constexpr auto tables() { return std::tuple{&Query::Product, &Query::ProductGenre, &Query::ProductTag}; }
};

inline Query Use(std::shared_ptr<lib::sql::Source> db) { return Query::Use(std::move(db)); }
// Empty (no database) until SetDefault.
inline Query Q;
inline product& ProductTable = Q.Product;
inline productGenre& ProductGenreTable = Q.ProductGenre;
inline productTag& ProductTagTable = Q.ProductTag;

// Installs the default root and handles; once, at start-up, before any thread reads them.
inline void SetDefault(std::shared_ptr<lib::sql::Source> db) { Q = Use(std::move(db)); }

}  // namespace gen::catalogue_query
