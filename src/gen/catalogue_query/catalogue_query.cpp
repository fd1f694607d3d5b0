#include "gen/catalogue_query/catalogue_query.hpp"

namespace gen::catalogue_query {

product newProduct(std::shared_ptr<lib::sql::Source> db) { return product(std::move(db)); }
productGenre newProductGenre(std::shared_ptr<lib::sql::Source> db) { return productGenre(std::move(db)); }
productTag newProductTag(std::shared_ptr<lib::sql::Source> db) { return productTag(std::move(db)); }

Query Use(std::shared_ptr<lib::sql::Source> db) {
  Query q;
  q.db = db;
  q.Product = newProduct(db);
  q.ProductGenre = newProductGenre(db);
  q.ProductTag = newProductTag(db);
  return q;
}

void SetDefault(std::shared_ptr<lib::sql::Source> db) { Q = Use(std::move(db)); }

Query Query::clone(std::shared_ptr<lib::sql::Source> tx) const {
  Query q;
  q.db = tx;
  q.Product = Product.clone(tx);
  q.ProductGenre = ProductGenre.clone(tx);
  q.ProductTag = ProductTag.clone(tx);
  return q;
}

lib::Status Query::Transaction(const std::function<lib::Status(Query& tx)>& fc, std::source_location loc) const {
  return lib::sql::root_transaction(*this, fc, loc);
}

}  // namespace gen::catalogue_query
