// Typed columns and the expressions made from them. An expression is SQL text whose values
// are "?" placeholders, with the values beside it; identifiers come only from declarations.
#pragma once

#include <array>
#include <atomic>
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

// The text of a fixed shape: kept for the life of the process, one copy per distinct text,
// so that equal pointers mean equal texts. Only texts made from declarations belong here.
const std::string* intern(std::string_view text);

// An expression's text and values. A text of a fixed shape (a column's condition, ordering
// or short list) is shared and identified by its address, which lets a query's whole text be
// built once per shape; any other text is the expression's own.
class Expr {
 public:
  Expr() = default;
  Expr(std::string text, std::vector<Value> values = {}) : own_(std::move(text)), args(std::move(values)) {}
  Expr(const std::string* fixed, std::vector<Value> values = {}) : fixed_(fixed), args(std::move(values)) {}
  Expr(const char* text, std::vector<Value> values = {}) : own_(text), args(std::move(values)) {}

  std::string_view sql() const { return fixed_ != nullptr ? std::string_view(*fixed_) : std::string_view(own_); }
  // The shared text, or nullptr for a text of the expression's own.
  const std::string* shape() const { return fixed_; }

 private:
  const std::string* fixed_ = nullptr;
  std::string own_;

 public:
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

namespace detail {

// Every text a column's conditions and orderings use, made once per table and column.
struct ColumnTexts {
  // Up to this many values an IN list has a fixed text.
  static constexpr size_t kShapedList = 32;

  std::string table, name, col;
  std::string is_null, is_not_null, desc, asc;
  std::string eq, neq, gt, gte, lt, lte, between, like, like_escape;
  // The lists' texts by length, made on first use.
  mutable std::array<std::atomic<const std::string*>, kShapedList + 1> in{}, not_in{};
};
// The texts of `table`.`name`, made on first use and kept for the life of the process.
const ColumnTexts* column_texts(std::string_view table, std::string_view name);
// "<col> IN (?,...)" / "<col> NOT IN (?,...)" with n placeholders, fixed for short lists;
// nullptr for longer ones.
const std::string* list_text(const ColumnTexts& t, bool negated, size_t n);

}  // namespace detail

// A column of a table (or alias): `table`.`name`.
class Column {
 public:
  Column() = default;
  Column(std::string_view table, std::string_view name) : t_(detail::column_texts(table, name)) {}

  const std::string& ColumnName() const { return t_ != nullptr ? t_->name : none(); }
  const std::string& TableName() const { return t_ != nullptr ? t_->table : none(); }
  const std::string& sql() const { return t_ != nullptr ? t_->col : none(); }
  bool empty() const { return t_ == nullptr || t_->name.empty(); }

  operator Expr() const { return fixed(&detail::ColumnTexts::col); }

  Expr IsNull() const { return fixed(&detail::ColumnTexts::is_null); }
  Expr IsNotNull() const { return fixed(&detail::ColumnTexts::is_not_null); }
  Expr Desc() const { return fixed(&detail::ColumnTexts::desc); }
  Expr Asc() const { return fixed(&detail::ColumnTexts::asc); }
  // Equality with another column (join conditions).
  Expr EqCol(const Column& other) const { return Expr(intern(sql() + " = " + other.sql())); }

 protected:
  using Text = std::string detail::ColumnTexts::*;
  Expr fixed(Text which, std::vector<Value> vs = {}) const {
    if (t_ == nullptr) return Expr(std::string(), std::move(vs));
    return Expr(&(t_->*which), std::move(vs));
  }
  Expr cmp(Text which, Value v) const { return fixed(which, {std::move(v)}); }
  Expr in(bool negated, std::vector<Value> vs) const {
    // An empty list stays an empty list: x IN () is false and x NOT IN () is true, where a
    // NULL in the list would make both unknown.
    if (t_ != nullptr) {
      if (const std::string* text = detail::list_text(*t_, negated, vs.size())) return Expr(text, std::move(vs));
    }
    std::string s = sql() + (negated ? " NOT IN (" : " IN (");
    for (size_t i = 0; i < vs.size(); ++i) s += i == 0 ? "?" : ",?";
    s += ")";
    return Expr(std::move(s), std::move(vs));
  }

 private:
  static const std::string& none() {
    static const std::string none;
    return none;
  }
  const detail::ColumnTexts* t_ = nullptr;
};

// Every column of a table: `table`.*.
class Asterisk {
 public:
  Asterisk() = default;
  explicit Asterisk(std::string_view table) : sql_(intern(quote_ident(table) + ".*")) {}
  operator Expr() const { return sql_ != nullptr ? Expr(sql_) : Expr(std::string()); }

 private:
  const std::string* sql_ = nullptr;
};

// A typed column: the conditions and assignments it offers take values of its record type.
template <class T>
class Field : public Column {
 public:
  using value_type = T;
  using Column::Column;

  using Texts = detail::ColumnTexts;
  Expr Eq(const T& v) const { return cmp(&Texts::eq, to_value(v)); }
  Expr Neq(const T& v) const { return cmp(&Texts::neq, to_value(v)); }
  Expr Gt(const T& v) const { return cmp(&Texts::gt, to_value(v)); }
  Expr Gte(const T& v) const { return cmp(&Texts::gte, to_value(v)); }
  Expr Lt(const T& v) const { return cmp(&Texts::lt, to_value(v)); }
  Expr Lte(const T& v) const { return cmp(&Texts::lte, to_value(v)); }
  Expr Between(const T& lo, const T& hi) const { return fixed(&Texts::between, {to_value(lo), to_value(hi)}); }
  Expr Like(const T& pattern) const
    requires std::is_same_v<T, std::string>
  {
    return cmp(&Texts::like, to_value(pattern));
  }
  // LIKE with an escape character, so a pattern can hold "%" and "_" literally. The escape
  // character is bound like the pattern.
  Expr Like(const T& pattern, char escape) const
    requires std::is_same_v<T, std::string>
  {
    return fixed(&Texts::like_escape, {to_value(pattern), to_value(std::string(1, escape))});
  }
  // Flag test.
  Expr Is(bool v) const
    requires std::is_same_v<T, bool>
  {
    return cmp(&Texts::eq, to_value(v));
  }

  template <class Range>
  Expr In(const Range& vs) const {
    return in(false, values(vs));
  }
  Expr In(std::initializer_list<T> vs) const { return in(false, values(vs)); }
  template <class Range>
  Expr NotIn(const Range& vs) const {
    return in(true, values(vs));
  }
  Expr NotIn(std::initializer_list<T> vs) const { return in(true, values(vs)); }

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
