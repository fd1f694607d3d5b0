// The typed query template: one immutable query value per table (Do<R>), built by chaining
// and run by a finisher. Every builder call returns a new value and leaves its receiver as
// it was, so one table object can start any number of queries from any number of threads.
// Values are always bound as parameters; identifiers come only from the record declarations.
//
// Usage, with the table handles of gen/library_query and gen/catalogue_query (conditions are made from the
// typed columns of a table object):
//
//   auto u = TRY(library_query::UserTable.Where(library_query::UserTable.Name.Eq(name)).First());
//   auto libs = TRY(library_query::MediaTable.Order(library_query::MediaTable.ID.Desc())
//                       .Where(library_query::MediaTable.ID.In(ids)).Find());
//   auto page = TRY(catalogue_query::ProductTable.WithContext(stop)
//                       .Where(catalogue_query::ProductTable.Type.In(types))
//                       .Order(catalogue_query::ProductTable.ID.Desc()).FindByPage(offset, limit));
//   // page.result, page.count
//   auto n = TRY(library_query::UserTable.Where(library_query::UserTable.ID.Eq(id))
//                    .UpdateSimple(library_query::UserTable.DisplayName.Value(display)));  // n.RowsAffected
//   TRY(library_query::Q.Transaction([&](library_query::Query& tx) -> lib::Status {
//     TRY(tx.Media.Users.Model(library).Replace(users));   // only tx.* inside the body
//     TRY(tx.Media.Where(tx.Media.ID.Eq(library.ID)).UpdateSimple(tx.Media.Name.Value(name)));
//     return {};
//   }));
//
// Conditions: Eq Neq Gt Gte Lt Lte Between In NotIn Like IsNull IsNotNull Is (flags) EqCol
// (joins); orderings: the column itself (ascending) or Desc(); assignments: Value(v), Null().
// Not found: First/Take/Last fail with "record not found" (kind NotFound). Update,
// UpdateSimple and Delete refuse to run without a condition ("WHERE conditions required").
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/error/error.hpp"
#include "lib/sql/db.hpp"
#include "lib/sql/expr.hpp"
#include "lib/sql/schema.hpp"

namespace lib::sql {

// Rows affected by an update or delete.
struct ResultInfo {
  int64_t RowsAffected = 0;
};

// One page of rows and the total count of matching rows.
template <class R>
struct Page {
  std::vector<R> result;
  int64_t count = 0;
};

namespace detail {

struct JoinClause {
  const char* kind;          // INNER, LEFT
  const std::string* table;  // the joined table's name, as its schema holds it
  std::vector<Expr> on;
};

// Everything a query value holds except its record type.
struct State {
  std::shared_ptr<Source> src;
  const SchemaBase* schema = nullptr;
  std::vector<Expr> where;
  std::vector<JoinClause> joins;
  std::vector<Expr> selects;
  std::vector<Expr> orders;
  std::vector<Expr> groups;
  int64_t limit = -1;   // negative: none
  int64_t offset = -1;  // zero or negative: none
  std::stop_token stop;
};

enum class Pick { All, First, Take, Last };

// Reads every row into records that make() provides, mapping result columns by name.
Status select(const State& st, Pick pick, const std::function<void*()>& make, const std::source_location& loc);
Result<int64_t> count(const State& st, const std::source_location& loc);
// Reads a page (the query's limit and offset) and the number of rows the whole query yields
// in one statement, where the query allows it (its own columns, ordered ending by its
// primary key); false when it does not, and nothing ran. total is -1 for an empty page.
Result<bool> select_page(const State& st, const std::function<void*()>& make, int64_t& total,
                         const std::source_location& loc);
Result<int64_t> update(const State& st, const std::vector<Assign>& assigns, bool touch_updated_at,
                       const std::source_location& loc);
Result<int64_t> remove(const State& st, const std::vector<int64_t>* ids, const std::source_location& loc);
Status create(const State& st, std::span<void* const> recs, size_t batch, const std::vector<std::string>* upsert,
              const std::source_location& loc);
Error not_open();
Expr conjunction(const std::vector<Expr>& conds);

// The number of statement texts built from their pieces so far, in the whole process. A
// query whose shape (statement, table, expressions and clauses, but not the values) was
// built before takes its text from there and builds none: for tests and benchmarks.
uint64_t texts_built();

inline void append(std::vector<Expr>& out, const std::vector<Expr>& es) { out.insert(out.end(), es.begin(), es.end()); }
template <class E>
void append(std::vector<Expr>& out, const E& e) {
  out.push_back(Expr(e));
}
// The expressions given, single ones and lists of them alike.
template <class... E>
std::vector<Expr> exprs(const E&... e) {
  std::vector<Expr> out;
  (append(out, e), ...);
  return out;
}

}  // namespace detail

template <class P, class C>
class HasMany;

// A query over the table of record R.
template <class R>
class Do {
 public:
  Do() : Do(nullptr) {}
  explicit Do(std::shared_ptr<Source> src) {
    auto s = std::make_shared<TypedState>();
    s->src = std::move(src);
    s->schema = &R::schema();
    st_ = std::move(s);
  }

  const std::string& TableName() const { return st_->schema->table(); }

  // Conditions that must all hold (single ones or lists of them).
  template <class... E>
  Do Where(const E&... conds) const {
    auto v = detail::exprs(conds...);
    if (v.empty()) return *this;
    return with([&](TypedState& s) { s.where.insert(s.where.end(), v.begin(), v.end()); });
  }
  // The negation of the conditions taken together.
  template <class... E>
  Do Not(const E&... conds) const {
    auto v = detail::exprs(conds...);
    if (v.empty()) return *this;
    Expr all = detail::conjunction(v);
    std::string text = "NOT (";
    text.append(all.sql()).append(")");
    return with([&](TypedState& s) { s.where.emplace_back(std::move(text), all.args); });
  }
  template <class... E>
  Do Select(const E&... cols) const {
    auto v = detail::exprs(cols...);
    return with([&](TypedState& s) { s.selects.insert(s.selects.end(), v.begin(), v.end()); });
  }
  template <class... E>
  Do Order(const E&... cols) const {
    auto v = detail::exprs(cols...);
    return with([&](TypedState& s) { s.orders.insert(s.orders.end(), v.begin(), v.end()); });
  }
  template <class... E>
  Do Group(const E&... cols) const {
    auto v = detail::exprs(cols...);
    return with([&](TypedState& s) { s.groups.insert(s.groups.end(), v.begin(), v.end()); });
  }
  // INNER JOIN of another table on conditions that must all hold.
  template <class T, class... E>
  Do Join(const Do<T>& table, const E&... on) const {
    return join("INNER", &table.TableName(), detail::exprs(on...));
  }
  template <class T, class... E>
  Do LeftJoin(const Do<T>& table, const E&... on) const {
    return join("LEFT", &table.TableName(), detail::exprs(on...));
  }
  // A negative limit removes it; an offset of zero or less writes none.
  Do Limit(int64_t n) const {
    return with([&](TypedState& s) { s.limit = n; });
  }
  Do Offset(int64_t n) const {
    return with([&](TypedState& s) { s.offset = n; });
  }
  // Statements of this query stop with "context canceled" once the token is triggered.
  Do WithContext(std::stop_token stop) const {
    return with([&](TypedState& s) { s.stop = std::move(stop); });
  }
  // Loads the rows of each has-many link after the records.
  template <class... Rel>
  Do Preload(const Rel&... rels) const {
    if constexpr (sizeof...(Rel) == 0) {
      return *this;
    } else {
      return with([&](TypedState& s) { (s.preloads.push_back(rels.preloader()), ...); });
    }
  }

  // The first row by primary key; "record not found" when there is none.
  Result<R> First(std::source_location loc = std::source_location::current()) const {
    return one(detail::Pick::First, loc);
  }
  Result<R> Take(std::source_location loc = std::source_location::current()) const {
    return one(detail::Pick::Take, loc);
  }
  Result<R> Last(std::source_location loc = std::source_location::current()) const {
    return one(detail::Pick::Last, loc);
  }

  Result<std::vector<R>> Find(std::source_location loc = std::source_location::current()) const {
    std::vector<R> out;
    TRY(detail::select(*st_, detail::Pick::All, [&]() -> void* { return &out.emplace_back(); }, loc));
    TRY(run_preloads(out, loc));
    return out;
  }

  // One page and the total. Where the query allows, one statement reads both (see
  // detail::select_page), and only an empty page takes a second one for the total; otherwise
  // the total is counted by a second statement unless the page shows it. A limit of 0 only
  // counts.
  Result<Page<R>> FindByPage(int64_t offset, int64_t limit,
                             std::source_location loc = std::source_location::current()) const {
    Page<R> page;
    if (limit == 0) {
      page.count = TRY(Offset(-1).Limit(-1).Count(loc));
      return page;
    }
    const Do paged = Offset(offset).Limit(limit);
    int64_t total = -1;
    std::vector<R> rows;
    if (TRY(detail::select_page(*paged.st_, [&]() -> void* { return &rows.emplace_back(); }, total, loc))) {
      TRY(run_preloads(rows, loc));
      page.result = std::move(rows);
      page.count = total >= 0 ? total : TRY(Offset(-1).Limit(-1).Count(loc));
      return page;
    }
    page.result = TRY(paged.Find(loc));
    const auto found = static_cast<int64_t>(page.result.size());
    if (limit > 0 && found > 0 && found < limit) {
      page.count = std::max<int64_t>(offset, 0) + found;
      return page;
    }
    page.count = TRY(Offset(-1).Limit(-1).Count(loc));
    return page;
  }

  // The number of rows the query yields (of groups when grouped); limit and offset ignored.
  Result<int64_t> Count(std::source_location loc = std::source_location::current()) const {
    return detail::count(*st_, loc);
  }

  // Inserts records (hooks, time stamps, ids written back, filled has-many children) in one
  // transaction. No records: nothing runs.
  Status Create(R& rec, std::source_location loc = std::source_location::current()) const {
    return Create(std::span<R>(&rec, 1), loc);
  }
  Status Create(std::span<R> recs, std::source_location loc = std::source_location::current()) const {
    return create(recs, 0, nullptr, loc);
  }
  Status CreateInBatches(std::span<R> recs, size_t batch,
                         std::source_location loc = std::source_location::current()) const {
    return create(recs, batch, nullptr, loc);
  }
  // Inserts records, updating every column of a row whose id already exists.
  Status Save(std::span<R> recs, std::source_location loc = std::source_location::current()) const {
    std::vector<std::string> cols;
    for (const auto& f : st_->schema->fields()) {
      if (!f->has(PrimaryKey)) cols.push_back(f->name());
    }
    return create(recs, 0, &cols, loc);
  }

  // Sets one column (and updated_at) on the matching rows.
  template <class Col, class V>
  Result<ResultInfo> Update(const Col& col, const V& value,
                            std::source_location loc = std::source_location::current()) const {
    return update({col.Value(value)}, true, loc);
  }
  // Sets exactly the assigned columns; none assigned: nothing runs and no row changes.
  Result<ResultInfo> UpdateSimple(const std::vector<Assign>& assigns,
                                  std::source_location loc = std::source_location::current()) const {
    return update(assigns, false, loc);
  }
  // Convenience form: UpdateSimple(col.Value(a), other.Value(b)).
  struct AssignAt {
    AssignAt(const Assign& a, std::source_location l = std::source_location::current()) : assign(a), loc(l) {}
    Assign assign;
    std::source_location loc;
  };
  template <class... A>
    requires(std::is_same_v<A, Assign> && ...)
  Result<ResultInfo> UpdateSimple(const AssignAt& first, const A&... rest) const {
    return update({first.assign, rest...}, false, first.loc);
  }

  // Deletes the matching rows.
  Result<ResultInfo> Delete(std::source_location loc = std::source_location::current()) const {
    auto n = TRY(detail::remove(*st_, nullptr, loc));
    return ResultInfo{n};
  }
  // Deletes the given records (by id), within the query's conditions.
  Result<ResultInfo> Delete(std::span<const R> recs, std::source_location loc = std::source_location::current()) const {
    std::vector<int64_t> ids;
    for (const auto& r : recs) {
      if (auto id = st_->schema->id()->get_int(&r); id && *id != 0) ids.push_back(*id);
    }
    auto n = TRY(detail::remove(*st_, &ids, loc));
    return ResultInfo{n};
  }

  // The same query on another source (a transaction's connection).
  Do ReplaceDB(std::shared_ptr<Source> src) const {
    return with([&](TypedState& s) { s.src = std::move(src); });
  }
  const std::shared_ptr<Source>& UnderlyingDB() const { return st_->src; }
  const detail::State& state() const { return *st_; }

 private:
  using Preloader = std::function<Status(std::vector<R>&, const detail::State&, const std::source_location&)>;
  struct TypedState : detail::State {
    std::vector<Preloader> preloads;
  };

  template <class F>
  Do with(F&& f) const {
    auto s = std::make_shared<TypedState>(*st_);
    f(*s);
    Do d(*this);
    d.st_ = std::move(s);
    return d;
  }
  Do join(const char* kind, const std::string* table, std::vector<Expr> on) const {
    return with([&](TypedState& s) { s.joins.push_back(detail::JoinClause{kind, table, std::move(on)}); });
  }

  Result<R> one(detail::Pick pick, const std::source_location& loc) const {
    std::vector<R> out;
    TRY(detail::select(*st_, pick, [&]() -> void* { return &out.emplace_back(); }, loc));
    if (out.empty()) return fail("record not found", ErrKind::NotFound);
    TRY(run_preloads(out, loc));
    return std::move(out.front());
  }

  Status run_preloads(std::vector<R>& rows, const std::source_location& loc) const {
    if (rows.empty()) return {};
    for (const auto& p : st_->preloads) TRY(p(rows, *st_, loc));
    return {};
  }

  Status create(std::span<R> recs, size_t batch, const std::vector<std::string>* upsert,
                const std::source_location& loc) const {
    std::vector<void*> ptrs;
    ptrs.reserve(recs.size());
    for (auto& r : recs) ptrs.push_back(&r);
    return detail::create(*st_, ptrs, batch, upsert, loc);
  }

  Result<ResultInfo> update(const std::vector<Assign>& assigns, bool touch, const std::source_location& loc) const {
    auto n = TRY(detail::update(*st_, assigns, touch, loc));
    return ResultInfo{n};
  }

  std::shared_ptr<const TypedState> st_;
};

// Transaction of a query root (the Query of a database): fc gets a copy of the root whose
// tables all use the transaction's connection (Root::clone).
template <class Root>
Status root_transaction(const Root& root, const std::function<Status(Root& tx)>& fc, const std::source_location& loc) {
  return transaction(
      root.db,
      [&](const std::shared_ptr<Source>& tx) -> Status {
        Root copy = root.clone(tx);
        return fc(copy);
      },
      loc);
}

// The association of one owner record through a has-many link.
template <class P, class C>
class HasManyTx {
 public:
  HasManyTx(const HasMany<P, C>& rel, P& owner) : rel_(rel), owner_(&owner) {}

  Result<std::vector<C>> Find(std::source_location loc = std::source_location::current()) const {
    return related().Find(loc);
  }
  // Links the records to the owner (new ones are inserted).
  Status Append(std::span<C> kids, std::source_location loc = std::source_location::current()) const {
    return link(kids, false, loc);
  }
  // Links exactly these records: the others of the owner lose their link (set to NULL);
  // no row is deleted.
  Status Replace(std::span<C> kids, std::source_location loc = std::source_location::current()) const {
    return link(kids, true, loc);
  }
  // Unlinks the given records; the rows stay.
  Status Delete(std::span<const C> kids, std::source_location loc = std::source_location::current()) const {
    std::vector<int64_t> ids;
    for (const auto& k : kids) ids.push_back(k.ID);
    if (ids.empty()) return {};
    TRY(related().Where(id_column().In(ids)).UpdateSimple({fk_column().Null()}, loc));
    return {};
  }
  Status Clear(std::source_location loc = std::source_location::current()) const { return Replace({}, loc); }
  // The number of linked rows; a failure is kept in Err() and gives 0.
  int64_t Count(std::source_location loc = std::source_location::current()) {
    auto n = related().Count(loc);
    if (!n) {
      err_ = n.error();
      return 0;
    }
    return *n;
  }
  const std::optional<Error>& Err() const { return err_; }

 private:
  Field<int64_t> fk_column() const { return Field<int64_t>(C::schema().table(), rel_.def().foreign_key()); }
  Field<int64_t> id_column() const { return Field<int64_t>(C::schema().table(), C::schema().id()->name()); }
  int64_t owner_id() const { return P::schema().id()->get_int(owner_).value_or(0); }
  Do<C> related() const {
    return Do<C>(rel_.source()).WithContext(rel_.stop()).Where(fk_column().Eq(owner_id())).Where(rel_.conditions());
  }

  Status link(std::span<C> kids, bool unlink_others, const std::source_location& loc) const {
    const FieldBase& fk = rel_.def().fk_field();
    const int64_t id = owner_id();
    TRY(transaction(
        rel_.source(),
        [&](const std::shared_ptr<Source>& tx) -> Status {
          Do<C> q = Do<C>(tx).WithContext(rel_.stop());
          std::vector<C*> fresh;
          std::vector<C> known;
          std::vector<int64_t> keep;
          for (auto& k : kids) {
            fk.set_int(&k, id);
            if (k.ID == 0) {
              fresh.push_back(&k);
            } else {
              keep.push_back(k.ID);
            }
          }
          for (C* k : fresh) TRY(q.Create(*k, loc));
          if (!keep.empty()) {
            // Rows that exist only change their link; missing ones are inserted as given.
            std::vector<void*> ptrs;
            for (auto& k : kids) {
              if (std::find(keep.begin(), keep.end(), k.ID) != keep.end()) ptrs.push_back(&k);
            }
            std::vector<std::string> cols{rel_.def().foreign_key()};
            TRY(detail::create(q.state(), ptrs, 0, &cols, loc));
          }
          if (unlink_others) {
            auto others = q.Where(fk_column().Eq(id)).Where(rel_.conditions());
            if (!kids.empty()) {
              std::vector<int64_t> ids;
              for (auto& k : kids) ids.push_back(k.ID);
              others = others.Where(id_column().NotIn(ids));
            }
            TRY(others.UpdateSimple({fk_column().Null()}, loc));
          }
          return {};
        },
        loc));
    auto& list = rel_.def().list(*owner_);
    if (unlink_others) list.clear();
    list.insert(list.end(), kids.begin(), kids.end());
    return {};
  }

  HasMany<P, C> rel_;
  P* owner_;
  std::optional<Error> err_;
};

// The relation helper of a has-many link (Users of a library): a Preload argument, and the
// way to the association of one owner (Model).
template <class P, class C>
class HasMany {
 public:
  HasMany() = default;
  HasMany(std::shared_ptr<Source> src, std::string_view name) : src_(std::move(src)) {
    const RelationBase* r = P::schema().relation(name);
    def_ = dynamic_cast<const HasManyDef<P, C>*>(r);
    if (def_ == nullptr) throw std::logic_error("no has-many link " + std::string(name) + " of " + P::schema().table());
  }

  // The relation's name, its path (the same for a top-level link) and the linked type.
  const std::string& Name() const { return def_->name(); }
  const std::string& Path() const { return def_->name(); }
  const std::string& RelationType() const { return def_->child().type_name(); }

  template <class... E>
  HasMany Where(const E&... conds) const {
    HasMany h(*this);
    auto v = detail::exprs(conds...);
    h.conds_.insert(h.conds_.end(), v.begin(), v.end());
    return h;
  }
  HasMany WithContext(std::stop_token stop) const {
    HasMany h(*this);
    h.stop_ = std::move(stop);
    return h;
  }
  HasManyTx<P, C> Model(P& owner) const { return HasManyTx<P, C>(*this, owner); }

  // The same helper on another source (a transaction's connection).
  HasMany with_source(std::shared_ptr<Source> src) const {
    HasMany h(*this);
    h.src_ = std::move(src);
    return h;
  }

  // For Do<P>::Preload: loads the linked rows of the parents through the parent query's
  // source, in id order, and hands each to the parents whose id its key holds.
  std::function<Status(std::vector<P>&, const detail::State&, const std::source_location&)> preloader() const {
    HasMany self(*this);
    return [self](std::vector<P>& parents, const detail::State& parent, const std::source_location& loc) -> Status {
      return self.preload(parents, parent, loc);
    };
  }

  const HasManyDef<P, C>& def() const { return *def_; }
  const std::shared_ptr<Source>& source() const { return src_; }
  const std::stop_token& stop() const { return stop_; }
  const std::vector<Expr>& conditions() const { return conds_; }

 private:
  Status preload(std::vector<P>& parents, const detail::State& parent, const std::source_location& loc) const {
    const FieldBase& pid = *P::schema().id();
    const FieldBase& fk = def_->fk_field();
    std::unordered_map<int64_t, std::vector<size_t>> by_id;
    std::vector<int64_t> ids;
    for (size_t i = 0; i < parents.size(); ++i) {
      int64_t id = pid.get_int(&parents[i]).value_or(0);
      auto& slot = by_id[id];
      if (slot.empty()) ids.push_back(id);
      slot.push_back(i);
    }
    Field<int64_t> fk_col(C::schema().table(), def_->foreign_key());
    Field<int64_t> id_col(C::schema().table(), C::schema().id()->name());
    constexpr size_t kChunk = 30000;  // below SQLite's parameter limit
    for (size_t at = 0; at < ids.size(); at += kChunk) {
      std::vector<int64_t> part(ids.begin() + static_cast<ptrdiff_t>(at),
                                ids.begin() + static_cast<ptrdiff_t>(std::min(ids.size(), at + kChunk)));
      auto kids = TRY(Do<C>(parent.src)
                          .WithContext(parent.stop)
                          .Where(fk_col.In(part))
                          .Where(conds_)
                          .Order(id_col)
                          .Find(loc));
      for (auto& k : kids) {
        auto key = fk.get_int(&k);
        if (!key) continue;  // a NULL link belongs to no parent
        auto it = by_id.find(*key);
        if (it == by_id.end()) continue;
        for (size_t i : it->second) def_->list(parents[i]).push_back(k);
      }
    }
    return {};
  }

  std::shared_ptr<Source> src_;
  const HasManyDef<P, C>* def_ = nullptr;
  std::vector<Expr> conds_;
  std::stop_token stop_;
};

}  // namespace lib::sql
