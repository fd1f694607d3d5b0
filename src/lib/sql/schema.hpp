// The one declaration of a table record: table name, columns (name, SQL type, member,
// unique / index), the has-many links and the creation hook. Migration, reading, inserting
// and the typed columns of the query objects all come from it.
//
// A record's columns and links are one list macro, in member order, that takes two macros:
//   C(type, Member, "column", flags)   a column: the member, its name in the table, its flags
//   L(Child, Member, Key)              a has-many link (no column): the Child rows whose
//                                      integer column Key holds this record's id
// MS_SQL_RECORD makes the record's members from it, MS_SQL_SCHEMA its schema, and
// MS_SQL_TABLE (lib/sql/table.hpp) the typed table object of a query package. A new column is
// one line of the list. Flags that do not fit the member (PrimaryKey on a text, LongText on
// a number), a record without exactly one PrimaryKey, a member type that has no column kind,
// and a link keyed by anything but an integer column of its child all fail to compile.
// Comments inside a list are /* */ ones: a // comment would swallow the continued line.
//
//   #define MS_TB_MEDIA(C, L)                 (each line continued with a backslash)
//     C(int64_t, ID, "id", PrimaryKey)
//     C(std::string, UID, "uid", Unique)
//     L(MediaUser, Users, MediaID)
//     MS_SQL_TIMESTAMPS(C)
//   struct Media {                                                   // the header
//     MS_SQL_RECORD(Media, MS_TB_MEDIA)
//     lib::Status BeforeCreate();                                    // optional hook
//   };
//   MS_SQL_SCHEMA(Media, "j_media", "tb.Media", MS_TB_MEDIA)         // one source file
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/error/error.hpp"
#include "lib/sql/db.hpp"
#include "lib/sql/expr.hpp"
#include "lib/text/datetime.hpp"

namespace lib::sql {

inline namespace column_flags {
enum ColumnFlags : unsigned {
  None = 0,
  PrimaryKey = 1,  // integer PRIMARY KEY AUTOINCREMENT
  Unique = 2,      // column constraint UNIQUE
  Index = 4,       // its own index idx_<table>_<column>
  LongText = 8,    // a text declared longtext
};
}  // namespace column_flags

// The kind of a record member, which fixes its SQL type and how it is read and bound.
enum class Kind { Int64, OptInt64, Text, Bool, Float32, Time, OptTime };

class FieldBase {
 public:
  FieldBase(std::string name, Kind kind, unsigned flags) : name_(std::move(name)), kind_(kind), flags_(flags) {}
  virtual ~FieldBase() = default;

  const std::string& name() const { return name_; }
  Kind kind() const { return kind_; }
  unsigned flags() const { return flags_; }
  bool has(ColumnFlags f) const { return (flags_ & f) != 0; }
  // The declared type as created: integer, text, longtext, numeric, real, datetime.
  std::string_view sql_type() const;

  virtual Value get(const void* rec) const = 0;
  virtual void read(const Stmt& st, int col, void* rec) const = 0;
  // Integer members: set / read the value (keys and links).
  virtual void set_int(void* rec, std::optional<int64_t> v) const = 0;
  virtual std::optional<int64_t> get_int(const void* rec) const = 0;
  // Time members: set the value when it is the zero time.
  virtual void set_time_if_zero(void* rec, const lib::text::DateTime& t) const = 0;
  virtual void set_time(void* rec, const lib::text::DateTime& t) const = 0;

 private:
  std::string name_;
  Kind kind_;
  unsigned flags_;
};

namespace detail {

template <class T>
constexpr Kind kind_of() {
  if constexpr (std::is_same_v<T, int64_t>) return Kind::Int64;
  else if constexpr (std::is_same_v<T, std::optional<int64_t>>) return Kind::OptInt64;
  else if constexpr (std::is_same_v<T, std::string>) return Kind::Text;
  else if constexpr (std::is_same_v<T, bool>) return Kind::Bool;
  else if constexpr (std::is_same_v<T, float>) return Kind::Float32;
  else if constexpr (std::is_same_v<T, lib::text::DateTime>) return Kind::Time;
  else if constexpr (std::is_same_v<T, std::optional<lib::text::DateTime>>) return Kind::OptTime;
  else static_assert(sizeof(T) == 0, "no column kind for this member type");
}

// Whether the flags suit a member of type T: a primary key is a plain 64-bit integer, a long
// text is a text, and no other bit is set.
template <class T>
constexpr bool flags_fit(unsigned flags) {
  if ((flags & ~unsigned(PrimaryKey | Unique | Index | LongText)) != 0) return false;
  if ((flags & PrimaryKey) != 0 && !std::is_same_v<T, int64_t>) return false;
  if ((flags & LongText) != 0 && !std::is_same_v<T, std::string>) return false;
  return true;
}

// Reads one result column into a member; NULL gives the zero value, or nothing for optionals.
void read_int(const Stmt& st, int col, int64_t& out);
void read_int(const Stmt& st, int col, std::optional<int64_t>& out);
void read_text(const Stmt& st, int col, std::string& out);
void read_bool(const Stmt& st, int col, bool& out);
void read_float(const Stmt& st, int col, float& out);
void read_time(const Stmt& st, int col, lib::text::DateTime& out);
void read_time(const Stmt& st, int col, std::optional<lib::text::DateTime>& out);

template <class R, class T>
class MemberField final : public FieldBase {
 public:
  MemberField(std::string name, T R::*m, unsigned flags) : FieldBase(std::move(name), kind_of<T>(), flags), m_(m) {}

  Value get(const void* rec) const override {
    const T& v = static_cast<const R*>(rec)->*m_;
    if constexpr (std::is_same_v<T, std::optional<int64_t>> || std::is_same_v<T, std::optional<lib::text::DateTime>>) {
      if (!v) return nullptr;
      return to_value(*v);
    } else {
      return to_value(v);
    }
  }
  void read(const Stmt& st, int col, void* rec) const override {
    T& v = static_cast<R*>(rec)->*m_;
    if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, std::optional<int64_t>>) read_int(st, col, v);
    else if constexpr (std::is_same_v<T, std::string>) read_text(st, col, v);
    else if constexpr (std::is_same_v<T, bool>) read_bool(st, col, v);
    else if constexpr (std::is_same_v<T, float>) read_float(st, col, v);
    else read_time(st, col, v);
  }
  void set_int(void* rec, std::optional<int64_t> v) const override {
    if constexpr (std::is_same_v<T, int64_t>) static_cast<R*>(rec)->*m_ = v.value_or(0);
    else if constexpr (std::is_same_v<T, std::optional<int64_t>>) static_cast<R*>(rec)->*m_ = v;
    else throw std::logic_error("not an integer column: " + name());
  }
  std::optional<int64_t> get_int(const void* rec) const override {
    if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, std::optional<int64_t>>) {
      return static_cast<const R*>(rec)->*m_;
    } else {
      throw std::logic_error("not an integer column: " + name());
    }
  }
  void set_time_if_zero(void* rec, const lib::text::DateTime& t) const override {
    if constexpr (std::is_same_v<T, lib::text::DateTime>) {
      auto& v = static_cast<R*>(rec)->*m_;
      if (v.IsZero()) v = t;
    }
  }
  void set_time(void* rec, const lib::text::DateTime& t) const override {
    if constexpr (std::is_same_v<T, lib::text::DateTime>) static_cast<R*>(rec)->*m_ = t;
  }

 private:
  T R::*m_;
};

}  // namespace detail

class SchemaBase;

// A has-many link of a record, as the generic code sees it.
class RelationBase {
 public:
  RelationBase(std::string name, std::string fk) : name_(std::move(name)), fk_(std::move(fk)) {}
  virtual ~RelationBase() = default;
  const std::string& name() const { return name_; }
  const std::string& foreign_key() const { return fk_; }
  virtual const SchemaBase& child() const = 0;
  // Inserts the children filled in a newly inserted parent, with the parent's id as key.
  virtual Status insert_children(Conn& conn, DB& db, void* parent, const std::source_location& loc) const = 0;

 private:
  std::string name_;
  std::string fk_;
};

class SchemaBase {
 public:
  SchemaBase(std::string table, std::string type_name) : table_(std::move(table)), type_name_(std::move(type_name)) {}
  virtual ~SchemaBase() = default;
  SchemaBase(const SchemaBase&) = delete;
  SchemaBase& operator=(const SchemaBase&) = delete;

  const std::string& table() const { return table_; }
  const std::string& type_name() const { return type_name_; }  // "tb.Media"
  const std::vector<std::unique_ptr<FieldBase>>& fields() const { return fields_; }
  const std::vector<std::unique_ptr<RelationBase>>& relations() const { return relations_; }
  const FieldBase* find(std::string_view column) const;
  const RelationBase* relation(std::string_view name) const;
  const FieldBase* id() const { return id_; }
  const FieldBase* created_at() const { return created_; }
  const FieldBase* updated_at() const { return updated_; }

  // The creation hook of the record; an error aborts the insert.
  virtual Status before_create(void* rec) const = 0;

 protected:
  void add(std::unique_ptr<FieldBase> f);
  std::vector<std::unique_ptr<RelationBase>> relations_;

 private:
  std::string table_;
  std::string type_name_;
  std::vector<std::unique_ptr<FieldBase>> fields_;
  const FieldBase* id_ = nullptr;
  const FieldBase* created_ = nullptr;
  const FieldBase* updated_ = nullptr;
};

// Inserts records in one or more multi-row INSERT ... RETURNING statements on conn: hooks
// first, then time stamps, then the rows, then the ids written back and the filled children
// inserted. Runs inside the caller's transaction.
// With upsert, rows whose id exists get those columns updated instead, and no hook runs.
Status insert_records(Conn& conn, DB& db, const SchemaBase& schema, std::span<void* const> recs, size_t batch,
                      const std::source_location& loc, const std::vector<std::string>* upsert = nullptr);

template <class R, class C>
class HasManyDef;

template <class R>
class Schema final : public SchemaBase {
 public:
  template <class Build>
  Schema(std::string table, std::string type_name, Build&& build)
      : SchemaBase(std::move(table), std::move(type_name)) {
    build(*this);
  }

  template <class T>
  void column(std::string name, T R::*m, unsigned flags = None) {
    add(std::make_unique<detail::MemberField<R, T>>(std::move(name), m, flags));
  }

  // A one-to-many link: the rows of C whose integer column fk_column (the member key) holds
  // this record's id. The child's schema is looked up only when used, so a record may link
  // to itself.
  template <class C, class K>
  void has_many(std::string name, std::vector<C> R::*list, K C::*key, std::string_view fk_column) {
    static_assert(std::is_same_v<K, int64_t> || std::is_same_v<K, std::optional<int64_t>>,
                  "a link is keyed by an integer column of its child");
    (void)key;
    relations_.push_back(std::make_unique<HasManyDef<R, C>>(std::move(name), std::string(fk_column), list));
  }

  Status before_create(void* rec) const override {
    if constexpr (requires(R& r) { r.BeforeCreate(); }) {
      return static_cast<R*>(rec)->BeforeCreate();
    } else {
      (void)rec;
      return {};
    }
  }
};

// A has-many link from R to C. The child's schema is looked up only when used, so a record
// may link to itself.
template <class R, class C>
class HasManyDef final : public RelationBase {
 public:
  HasManyDef(std::string name, std::string fk, std::vector<C> R::*list)
      : RelationBase(std::move(name), std::move(fk)), list_(list) {}

  const SchemaBase& child() const override { return C::schema(); }
  // The key column; has_many took its name from the child's own declaration.
  const FieldBase& fk_field() const {
    const FieldBase* f = child().find(foreign_key());
    if (f == nullptr) throw std::logic_error("link " + name() + ": no column " + foreign_key() + " in " + child().table());
    return *f;
  }
  std::vector<C>& list(R& parent) const { return parent.*list_; }

  Status insert_children(Conn& conn, DB& db, void* parent, const std::source_location& loc) const override {
    auto& kids = static_cast<R*>(parent)->*list_;
    if (kids.empty()) return {};
    auto id = R::schema().id()->get_int(parent);
    std::vector<void*> ptrs;
    for (auto& k : kids) {
      fk_field().set_int(&k, id);
      ptrs.push_back(&k);
    }
    return insert_records(conn, db, child(), ptrs, 0, loc);
  }

 private:
  std::vector<C> R::*list_;
};

}  // namespace lib::sql

// ---------------------------------------------------------------- the declaration macros

// The two columns of the time stamps, in a record's list where they stand.
#define MS_SQL_TIMESTAMPS(C)                               \
  C(::lib::text::DateTime, CreatedAt, "created_at", Index) \
  C(::lib::text::DateTime, UpdatedAt, "updated_at", Index)

// Inside a record: its members in list order (zero values), the column name of each column
// member (column_names::Member), and the declaration of its schema.
#define MS_SQL_RECORD(Rec, LIST)                                    \
  LIST(MS_SQL_RECORD_COLUMN_, MS_SQL_RECORD_LINK_)                  \
  struct column_names {                                             \
    LIST(MS_SQL_RECORD_COLUMN_NAME_, MS_SQL_SKIP_LINK_)             \
  };                                                                \
  static const ::lib::sql::Schema<Rec>& schema();

// In one source file, in the record's namespace: the definition of Rec::schema().
#define MS_SQL_SCHEMA(Rec, table, type_name, LIST)                                                    \
  const ::lib::sql::Schema<Rec>& Rec::schema() {                                                      \
    static const ::lib::sql::Schema<Rec> s(table, type_name, [](::lib::sql::Schema<Rec>& t) {         \
      using record = Rec;                                                                             \
      using namespace ::lib::sql::column_flags;                                                       \
      static_assert((0 LIST(MS_SQL_SCHEMA_KEY_COUNT_, MS_SQL_SKIP_LINK_)) == 1,                       \
                    #Rec " needs exactly one PrimaryKey column");                                     \
      LIST(MS_SQL_SCHEMA_COLUMN_, MS_SQL_SCHEMA_LINK_)                                                \
    });                                                                                               \
    return s;                                                                                         \
  }

#define MS_SQL_SKIP_COLUMN_(type, member, sql_name, flags)
#define MS_SQL_SKIP_LINK_(child, member, key)
#define MS_SQL_RECORD_COLUMN_(type, member, sql_name, flags) type member{};
#define MS_SQL_RECORD_LINK_(child, member, key) std::vector<child> member;
#define MS_SQL_RECORD_COLUMN_NAME_(type, member, sql_name, flags) static constexpr std::string_view member = sql_name;
#define MS_SQL_SCHEMA_KEY_COUNT_(type, member, sql_name, flags) +((((flags) & PrimaryKey) != 0) ? 1 : 0)
#define MS_SQL_SCHEMA_COLUMN_(type, member, sql_name, flags)                                        \
  static_assert(::lib::sql::detail::flags_fit<decltype(record::member)>(flags),                   \
                "the flags of column " sql_name " do not fit its member");                          \
  t.column(sql_name, &record::member, flags);
#define MS_SQL_SCHEMA_LINK_(child, member, key) \
  t.has_many(#member, &record::member, &child::key, child::column_names::key);
