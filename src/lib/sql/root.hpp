// The root of a database's typed query package: the database handle and one table object
// per table. A package's Query derives from Root<Query> and lists its table members once:
//
//   struct Query : lib::sql::Root<Query> {
//     live Live;
//     media Media;
//     static constexpr auto tables() { return std::tuple{&Query::Live, &Query::Media}; }
//   };
//
// Use builds each table object on a handle, clone switches every table object (and its
// relation helpers) to a transaction's connection, Transaction runs a function in one.
#pragma once

#include <functional>
#include <memory>
#include <source_location>
#include <tuple>
#include <type_traits>
#include <utility>

#include "lib/error/error.hpp"
#include "lib/sql/db.hpp"
#include "lib/sql/query.hpp"

namespace lib::sql {

template <class Derived>
struct Root {
  std::shared_ptr<Source> db;

  // A root whose table objects are built on db, in the order tables() lists them.
  static Derived Use(std::shared_ptr<Source> db) {
    Derived q;
    q.db = db;
    std::apply([&](auto... table) { ((q.*table = std::remove_cvref_t<decltype(q.*table)>(db)), ...); },
               Derived::tables());
    return q;
  }

  // A copy whose table objects all use tx; the receiver is unchanged.
  Derived clone(std::shared_ptr<Source> tx) const {
    const auto& self = static_cast<const Derived&>(*this);
    Derived q;
    q.db = tx;
    std::apply([&](auto... table) { ((q.*table = (self.*table).clone(tx)), ...); }, Derived::tables());
    return q;
  }

  // Runs fc in one transaction with a root whose tables use the transaction's connection:
  // committed when fc succeeds, rolled back on its error (returned) or exception (rethrown).
  // Inside it, use only the tables of the root passed in.
  Status Transaction(const std::function<Status(Derived& tx)>& fc,
                     std::source_location loc = std::source_location::current()) const {
    return root_transaction(static_cast<const Derived&>(*this), fc, loc);
  }
};

}  // namespace lib::sql
