/*
 * Builds each catalogue table object on a given data source, moving the shared pointer into its
 * constructor.
 */
#include "gen/catalogue_query/catalogue_query.hpp"

namespace gen::catalogue_query {

product newProduct(std::shared_ptr<lib::sql::Source> db) { return product(std::move(db)); }
productGenre newProductGenre(std::shared_ptr<lib::sql::Source> db) { return productGenre(std::move(db)); }
productTag newProductTag(std::shared_ptr<lib::sql::Source> db) { return productTag(std::move(db)); }

}  // namespace gen::catalogue_query
