// The typed table objects of the query packages, made from a record's one declaration
// (lib/sql/schema.hpp): every column of the list becomes a typed column of the member's
// kind, every link a relation helper, so a table object cannot name a column its record
// lacks or compare a column with a value of another type.
//
//   struct media : mediaDo {
//     MS_SQL_TABLE(media, data::library_db::Media, MS_TB_MEDIA)
//   };
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/sql/expr.hpp"
#include "lib/sql/query.hpp"
#include "lib/sql/schema.hpp"

namespace lib::sql {

using FieldMap = std::map<std::string, Column, std::less<>>;

namespace detail {

template <class T>
struct column_type;
template <>
struct column_type<int64_t> {
  using type = Int64;
};
template <>
struct column_type<std::optional<int64_t>> {
  using type = Int64;
};
template <>
struct column_type<std::string> {
  using type = String;
};
template <>
struct column_type<bool> {
  using type = Bool;
};
template <>
struct column_type<float> {
  using type = Float32;
};
template <>
struct column_type<lib::text::DateTime> {
  using type = Time;
};
template <>
struct column_type<std::optional<lib::text::DateTime>> {
  using type = Time;
};

template <class List>
struct link_child;
template <class C>
struct link_child<std::vector<C>> {
  using type = C;
};

}  // namespace detail

// The typed column of a record member of type T.
template <class T>
using column_t = typename detail::column_type<T>::type;

// The relation helper of a link member (a list of C) of record P.
template <class P, class List>
using link_t = HasMany<P, typename detail::link_child<List>::type>;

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

// Inside the table object `name` (which derives from name##Do, the query of Rec): ALL, one
// typed column per column of the list in its order, one relation helper per link, the column
// map, the constructors, lookup by column name and clone (the same table on another
// connection, relation helpers included).
#define MS_SQL_TABLE(name, Rec, LIST)                                                       \
  using record = Rec;                                                                       \
  ::lib::sql::Asterisk ALL;                                                                 \
  LIST(MS_SQL_TABLE_COLUMN_, MS_SQL_SKIP_LINK_)                                             \
  LIST(MS_SQL_SKIP_COLUMN_, MS_SQL_TABLE_LINK_)                                             \
  ::lib::sql::FieldMap fieldMap;                                                            \
  name() : name(nullptr) {}                                                                 \
  explicit name(std::shared_ptr<::lib::sql::Source> db) : name##Do(db) {                    \
    const std::string& table = record::schema().table();                                   \
    ALL = ::lib::sql::Asterisk(table);                                                      \
    LIST(MS_SQL_TABLE_INIT_COLUMN_, MS_SQL_TABLE_INIT_LINK_)                                \
    fieldMap = ::lib::sql::make_field_map({LIST(MS_SQL_TABLE_COLUMN_ADDRESS_, MS_SQL_SKIP_LINK_)}); \
  }                                                                                         \
  std::optional<::lib::sql::Column> GetFieldByName(std::string_view column_name) const {    \
    return ::lib::sql::field_by_name(fieldMap, column_name);                                \
  }                                                                                         \
  name clone(std::shared_ptr<::lib::sql::Source> db) const {                                \
    name copy = ::lib::sql::switched<name, name##Do>(*this, db);                            \
    LIST(MS_SQL_SKIP_COLUMN_, MS_SQL_TABLE_CLONE_LINK_)                                     \
    return copy;                                                                            \
  }

#define MS_SQL_TABLE_COLUMN_(type, member, sql_name, flags) ::lib::sql::column_t<decltype(record::member)> member;
#define MS_SQL_TABLE_LINK_(child, member, key) ::lib::sql::link_t<record, decltype(record::member)> member;
#define MS_SQL_TABLE_INIT_COLUMN_(type, member, sql_name, flags) member = decltype(member)(table, sql_name);
#define MS_SQL_TABLE_INIT_LINK_(child, member, key) member = decltype(member)(db, #member);
#define MS_SQL_TABLE_COLUMN_ADDRESS_(type, member, sql_name, flags) &member,
#define MS_SQL_TABLE_CLONE_LINK_(child, member, key) copy.member = member.with_source(db);
