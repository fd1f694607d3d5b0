// Helpers for the table objects of the query packages: typed columns checked against the
// record declaration, so a table object cannot name a column its record lacks.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "lib/sql/expr.hpp"
#include "lib/sql/schema.hpp"

namespace lib::sql {

using FieldMap = std::map<std::string, Column, std::less<>>;

// The typed column `name` of the declared table (or of an alias of it).
template <class F>
F column_of(const SchemaBase& schema, std::string_view qualifier, std::string_view name) {
  const FieldBase* f = schema.find(name);
  if (f == nullptr) throw std::logic_error("no column " + std::string(name) + " in " + schema.table());
  using T = typename F::value_type;
  const Kind k = f->kind();
  const bool fits = (std::is_same_v<T, int64_t> && (k == Kind::Int64 || k == Kind::OptInt64)) ||
                    (std::is_same_v<T, std::string> && k == Kind::Text) ||
                    (std::is_same_v<T, bool> && k == Kind::Bool) || (std::is_same_v<T, float> && k == Kind::Float32) ||
                    (std::is_same_v<T, lib::text::DateTime> && (k == Kind::Time || k == Kind::OptTime));
  if (!fits) throw std::logic_error("column " + std::string(name) + " of " + schema.table() + " has another kind");
  return F(qualifier, name);
}

// A new column map of the given columns under their names in the database.
inline FieldMap make_field_map(std::initializer_list<const Column*> cols) {
  FieldMap m;
  for (const Column* c : cols) m.emplace(c->ColumnName(), *c);
  return m;
}

// Looks a column up by its name in the database; found only when it is there.
inline std::optional<Column> field_by_name(const FieldMap& m, std::string_view name) {
  auto it = m.find(name);
  if (it == m.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// A copy of a table object on another connection: its query object switches; the caller
// switches the relation helpers.
template <class T, class Base, class Source>
T switched(const T& self, const std::shared_ptr<Source>& db) {
  T copy(self);
  static_cast<Base&>(copy) = self.ReplaceDB(db);
  return copy;
}

}  // namespace lib::sql

// What every table object declares besides its columns and relation helpers: its
// constructors, the column map of the typed columns, lookup by column name, and clone.
#define MS_SQL_TABLE_COMMON(name)                                            \
  name() : name(nullptr) {}                                                  \
  explicit name(std::shared_ptr<lib::sql::Source> db);                       \
  lib::sql::FieldMap fieldMap;                                               \
  std::optional<lib::sql::Column> GetFieldByName(std::string_view n) const { \
    return lib::sql::field_by_name(fieldMap, n);                             \
  }                                                                          \
  name clone(std::shared_ptr<lib::sql::Source> db) const;
