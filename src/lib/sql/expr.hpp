// Typed columns and the expressions made from them. An expression is SQL text whose values
// are "?" placeholders, with the values beside it; identifiers come only from declarations.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/sql/sqlite.hpp"
#include "lib/text/datetime.hpp"

namespace lib::sql {

struct Expr {
  std::string sql;
  std::vector<Value> args;
};

// The value of a column assignment (UPDATE ... SET column = value).
class Assign {
 public:
  const std::string& column() const { return column_; }
  const Value& value() const { return value_; }

 private:
  template <class T>
  friend class Field;
  Assign(std::string column, Value v) : column_(std::move(column)), value_(std::move(v)) {}
  std::string column_;
  Value value_;
};

// How a record value is bound and compared: flags as 0/1, 32-bit floats widened, times as
// the stored text (so comparisons with stored times are comparisons of text).
inline Value to_value(int64_t v) { return v; }
inline Value to_value(int v) { return static_cast<int64_t>(v); }
inline Value to_value(bool v) { return static_cast<int64_t>(v ? 1 : 0); }
inline Value to_value(float v) { return static_cast<double>(v); }
inline Value to_value(double v) { return v; }
inline Value to_value(std::string v) { return v; }
inline Value to_value(std::string_view v) { return std::string(v); }
inline Value to_value(const char* v) { return std::string(v); }
inline Value to_value(const lib::text::DateTime& v) { return v.Stored(); }

// A column of a table (or alias): `table`.`name`.
class Column {
 public:
  Column() = default;
  Column(std::string_view table, std::string_view name)
      : table_(table), name_(name), sql_(quote_ident(table) + "." + quote_ident(name)) {}

  const std::string& ColumnName() const { return name_; }
  const std::string& TableName() const { return table_; }
  const std::string& sql() const { return sql_; }
  bool empty() const { return name_.empty(); }

  operator Expr() const { return Expr{sql_, {}}; }

  Expr IsNull() const { return Expr{sql_ + " IS NULL", {}}; }
  Expr IsNotNull() const { return Expr{sql_ + " IS NOT NULL", {}}; }
  Expr Desc() const { return Expr{sql_ + " DESC", {}}; }
  Expr Asc() const { return Expr{sql_ + " ASC", {}}; }
  // Equality with another column (join conditions).
  Expr EqCol(const Column& other) const { return Expr{sql_ + " = " + other.sql_, {}}; }

 protected:
  Expr cmp(const char* op, Value v) const { return Expr{sql_ + " " + op + " ?", {std::move(v)}}; }
  Expr in(const char* op, std::vector<Value> vs) const {
    // An empty list stays an empty list: x IN () is false and x NOT IN () is true, where a
    // NULL in the list would make both unknown.
    std::string s = sql_ + " " + op + " (";
    for (size_t i = 0; i < vs.size(); ++i) s += i == 0 ? "?" : ",?";
    s += ")";
    return Expr{std::move(s), std::move(vs)};
  }

 private:
  std::string table_;
  std::string name_;
  std::string sql_;
};

// Every column of a table: `table`.*.
class Asterisk {
 public:
  Asterisk() = default;
  explicit Asterisk(std::string_view table) : sql_(quote_ident(table) + ".*") {}
  operator Expr() const { return Expr{sql_, {}}; }

 private:
  std::string sql_;
};

// A typed column: the conditions and assignments it offers take values of its record type.
template <class T>
class Field : public Column {
 public:
  using value_type = T;
  using Column::Column;

  Expr Eq(const T& v) const { return cmp("=", to_value(v)); }
  Expr Neq(const T& v) const { return cmp("<>", to_value(v)); }
  Expr Gt(const T& v) const { return cmp(">", to_value(v)); }
  Expr Gte(const T& v) const { return cmp(">=", to_value(v)); }
  Expr Lt(const T& v) const { return cmp("<", to_value(v)); }
  Expr Lte(const T& v) const { return cmp("<=", to_value(v)); }
  Expr Between(const T& lo, const T& hi) const {
    return Expr{sql() + " BETWEEN ? AND ?", {to_value(lo), to_value(hi)}};
  }
  Expr Like(const T& pattern) const
    requires std::is_same_v<T, std::string>
  {
    return cmp("LIKE", to_value(pattern));
  }
  // LIKE with an escape character, so a pattern can hold "%" and "_" literally. The escape
  // character is bound like the pattern.
  Expr Like(const T& pattern, char escape) const
    requires std::is_same_v<T, std::string>
  {
    return Expr{sql() + " LIKE ? ESCAPE ?", {to_value(pattern), to_value(std::string(1, escape))}};
  }
  // Flag test.
  Expr Is(bool v) const
    requires std::is_same_v<T, bool>
  {
    return cmp("=", to_value(v));
  }

  template <class Range>
  Expr In(const Range& vs) const {
    return in("IN", values(vs));
  }
  Expr In(std::initializer_list<T> vs) const { return in("IN", values(vs)); }
  template <class Range>
  Expr NotIn(const Range& vs) const {
    return in("NOT IN", values(vs));
  }
  Expr NotIn(std::initializer_list<T> vs) const { return in("NOT IN", values(vs)); }

  Assign Value(const T& v) const { return Assign(ColumnName(), to_value(v)); }
  // Sets the column to NULL (the optional columns).
  Assign Null() const { return Assign(ColumnName(), nullptr); }

 private:
  template <class Range>
  static std::vector<lib::sql::Value> values(const Range& vs) {
    std::vector<lib::sql::Value> out;
    for (const auto& v : vs) out.push_back(to_value(static_cast<const T&>(v)));
    return out;
  }
};

using Int64 = Field<int64_t>;
using Int = Field<int64_t>;
using String = Field<std::string>;
using Float32 = Field<float>;
using Bool = Field<bool>;
using Time = Field<lib::text::DateTime>;

}  // namespace lib::sql
