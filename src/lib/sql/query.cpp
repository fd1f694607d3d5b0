#include "lib/sql/query.hpp"

#include <algorithm>

namespace lib::sql {

std::string_view FieldBase::sql_type() const {
  switch (kind_) {
    case Kind::Int64:
    case Kind::OptInt64:
      return "integer";
    case Kind::Text:
      return has(LongText) ? "longtext" : "text";
    case Kind::Bool:
      return "numeric";
    case Kind::Float32:
      return "real";
    case Kind::Time:
    case Kind::OptTime:
      return "datetime";
  }
  return "text";
}

void SchemaBase::add(std::unique_ptr<FieldBase> f) {
  if (f->has(PrimaryKey)) id_ = f.get();
  if (f->kind() == Kind::Time && f->name() == "created_at") created_ = f.get();
  if (f->kind() == Kind::Time && f->name() == "updated_at") updated_ = f.get();
  fields_.push_back(std::move(f));
}

const FieldBase* SchemaBase::find(std::string_view column) const {
  for (const auto& f : fields_) {
    if (f->name() == column) return f.get();
  }
  return nullptr;
}

const RelationBase* SchemaBase::relation(std::string_view name) const {
  for (const auto& r : relations_) {
    if (r->name() == name) return r.get();
  }
  return nullptr;
}

namespace detail {

void read_int(const Stmt& st, int col, int64_t& out) { out = st.is_null(col) ? 0 : st.int64(col); }
void read_int(const Stmt& st, int col, std::optional<int64_t>& out) {
  if (st.is_null(col)) {
    out.reset();
  } else {
    out = st.int64(col);
  }
}
void read_text(const Stmt& st, int col, std::string& out) { out.assign(st.text(col)); }
void read_bool(const Stmt& st, int col, bool& out) { out = !st.is_null(col) && st.int64(col) != 0; }
void read_float(const Stmt& st, int col, float& out) {
  out = st.is_null(col) ? 0.0f : static_cast<float>(st.real(col));
}

namespace {

lib::text::DateTime time_of(const Stmt& st, int col) {
  constexpr int kInteger = 1;  // SQLITE_INTEGER
  if (st.type(col) == kInteger) return lib::text::DateTime::FromUnix(st.int64(col));
  return lib::text::DateTime::ParseStored(st.text(col));
}

}  // namespace

void read_time(const Stmt& st, int col, lib::text::DateTime& out) {
  out = st.is_null(col) ? lib::text::DateTime() : time_of(st, col);
}
void read_time(const Stmt& st, int col, std::optional<lib::text::DateTime>& out) {
  if (st.is_null(col)) {
    out.reset();
  } else {
    out = time_of(st, col);
  }
}

Error not_open() { return Error("sql: database is not open"); }

Expr conjunction(const std::vector<Expr>& conds) {
  Expr out;
  for (size_t i = 0; i < conds.size(); ++i) {
    if (i > 0) out.sql += " AND ";
    out.sql += conds[i].sql;
    out.args.insert(out.args.end(), conds[i].args.begin(), conds[i].args.end());
  }
  return out;
}

namespace {

struct Built {
  std::string sql;
  std::vector<Value> args;

  void add(const Expr& e) {
    sql += e.sql;
    args.insert(args.end(), e.args.begin(), e.args.end());
  }
  void list(const std::vector<Expr>& es, const char* sep) {
    for (size_t i = 0; i < es.size(); ++i) {
      if (i > 0) sql += sep;
      add(es[i]);
    }
  }
};

std::string table_sql(const State& st) { return quote_ident(st.schema->table()); }

void from_where(Built& b, const State& st) {
  b.sql += " FROM " + table_sql(st);
  for (const auto& j : st.joins) {
    b.sql += " " + j.kind + " JOIN " + quote_ident(j.table);
    if (!j.on.empty()) {
      b.sql += " ON ";
      b.list(j.on, " AND ");
    }
  }
  if (!st.where.empty()) {
    b.sql += " WHERE ";
    b.list(st.where, " AND ");
  }
}

void select_head(Built& b, const State& st) {
  b.sql = "SELECT ";
  if (st.selects.empty()) {
    b.sql += table_sql(st) + ".*";
  } else {
    b.list(st.selects, ",");
  }
  from_where(b, st);
  if (!st.groups.empty()) {
    b.sql += " GROUP BY ";
    b.list(st.groups, ",");
  }
}

Built build_select(const State& st, Pick pick) {
  Built b;
  select_head(b, st);
  std::vector<Expr> orders = st.orders;
  const std::string id = table_sql(st) + "." + quote_ident(st.schema->id()->name());
  if (pick == Pick::First) orders.push_back(Expr{id, {}});
  if (pick == Pick::Last) orders.push_back(Expr{id + " DESC", {}});
  if (!orders.empty()) {
    b.sql += " ORDER BY ";
    b.list(orders, ",");
  }
  const int64_t limit = pick == Pick::All ? st.limit : 1;
  if (limit >= 0 || st.offset > 0) {
    // SQLite has no OFFSET without LIMIT; -1 stands for no limit.
    b.sql += " LIMIT ?";
    b.args.emplace_back(limit >= 0 ? limit : int64_t{-1});
    if (st.offset > 0) {
      b.sql += " OFFSET ?";
      b.args.emplace_back(st.offset);
    }
  }
  return b;
}

Result<Lease> acquire(const State& st) {
  if (st.src == nullptr) return std::unexpected(not_open());
  if (st.stop.stop_requested()) return fail("context canceled", ErrKind::Canceled);
  Lease lease = TRY(st.src->lease());
  lease.bind_stop(&st.stop);
  return lease;
}

}  // namespace

Status select(const State& st, Pick pick, const std::function<void*()>& make, const std::source_location& loc) {
  Built b = build_select(st, pick);
  Lease lease = TRY(acquire(st));
  std::vector<std::pair<int, const FieldBase*>> map;
  bool mapped = false;
  TRY(run_statement(
      *lease, st.src->db(), b.sql, b.args,
      [&](Stmt& s) {
        if (!mapped) {
          for (int i = 0; i < s.column_count(); ++i) {
            if (const FieldBase* f = st.schema->find(s.column_name(i))) map.emplace_back(i, f);
          }
          mapped = true;
        }
        void* rec = make();
        for (const auto& [i, f] : map) f->read(s, i, rec);
      },
      loc));
  return {};
}

Result<int64_t> count(const State& st, const std::source_location& loc) {
  Built b;
  if (!st.groups.empty() || !st.joins.empty()) {
    // The number of groups (or joined rows): count the rows of the select itself.
    Built inner;
    select_head(inner, st);
    b.sql = "SELECT count(*) FROM (" + inner.sql + ")";
    b.args = std::move(inner.args);
  } else {
    b.sql = "SELECT count(*)";
    from_where(b, st);
  }
  Lease lease = TRY(acquire(st));
  int64_t n = 0;
  TRY(run_statement(*lease, st.src->db(), b.sql, b.args, [&](Stmt& s) { n = s.int64(0); }, loc));
  return n;
}

Result<int64_t> update(const State& st, const std::vector<Assign>& assigns, bool touch_updated_at,
                       const std::source_location& loc) {
  if (assigns.empty()) return 0;
  if (st.where.empty()) return fail("WHERE conditions required");
  Built b;
  b.sql = "UPDATE " + table_sql(st) + " SET ";
  bool has_updated = false;
  for (size_t i = 0; i < assigns.size(); ++i) {
    if (i > 0) b.sql += ",";
    b.sql += quote_ident(assigns[i].column()) + "=?";
    b.args.push_back(assigns[i].value());
    if (st.schema->updated_at() != nullptr && assigns[i].column() == st.schema->updated_at()->name()) {
      has_updated = true;
    }
  }
  if (touch_updated_at && !has_updated && st.schema->updated_at() != nullptr) {
    b.sql += "," + quote_ident(st.schema->updated_at()->name()) + "=?";
    b.args.emplace_back(std::in_place_type<std::string>, lib::text::DateTime::Now().Stored());
  }
  b.sql += " WHERE ";
  b.list(st.where, " AND ");
  Lease lease = TRY(acquire(st));
  return run_statement(*lease, st.src->db(), b.sql, b.args, nullptr, loc);
}

Result<int64_t> remove(const State& st, const std::vector<int64_t>* ids, const std::source_location& loc) {
  std::vector<Expr> conds = st.where;
  if (ids != nullptr && !ids->empty()) {
    Field<int64_t> id(st.schema->table(), st.schema->id()->name());
    conds.push_back(id.In(*ids));
  }
  if (conds.empty()) return fail("WHERE conditions required");
  Built b;
  b.sql = "DELETE FROM " + table_sql(st) + " WHERE ";
  b.list(conds, " AND ");
  Lease lease = TRY(acquire(st));
  return run_statement(*lease, st.src->db(), b.sql, b.args, nullptr, loc);
}

Status create(const State& st, std::span<void* const> recs, size_t batch, const std::vector<std::string>* upsert,
              const std::source_location& loc) {
  if (recs.empty()) return {};
  if (st.src == nullptr) return std::unexpected(not_open());
  if (st.stop.stop_requested()) return fail("context canceled", ErrKind::Canceled);
  DB& db = st.src->db();
  return with_write_tx(
      *st.src, &st.stop,
      [&](Conn& conn) { return insert_records(conn, db, *st.schema, recs, batch, loc, upsert); }, loc);
}

}  // namespace detail

Status insert_records(Conn& conn, DB& db, const SchemaBase& schema, std::span<void* const> recs, size_t batch,
                      const std::source_location& loc, const std::vector<std::string>* upsert) {
  if (recs.empty()) return {};
  // Hooks first, each able to abort the whole insert. An upsert is a save of known rows,
  // not a creation, and runs none.
  if (upsert == nullptr) {
    for (void* r : recs) TRY(schema.before_create(r));
  }
  // One "now" for the whole statement.
  const auto now = lib::text::DateTime::Now();
  for (void* r : recs) {
    if (schema.created_at() != nullptr) schema.created_at()->set_time_if_zero(r, now);
    if (schema.updated_at() != nullptr) schema.updated_at()->set_time_if_zero(r, now);
  }

  const FieldBase* id = schema.id();
  auto has_id = [&](void* r) { return id->get_int(r).value_or(0) != 0; };
  constexpr size_t kMaxParams = 32766;

  for (size_t i = 0; i < recs.size();) {
    // A run of records that all give their id, or all leave it to the database.
    const bool with_id = has_id(recs[i]);
    size_t j = i;
    while (j < recs.size() && has_id(recs[j]) == with_id) ++j;

    std::vector<const FieldBase*> cols;
    for (const auto& f : schema.fields()) {
      if (f.get() != id || with_id) cols.push_back(f.get());
    }
    std::string head = "INSERT INTO " + quote_ident(schema.table()) + " (";
    for (size_t c = 0; c < cols.size(); ++c) head += (c > 0 ? "," : "") + quote_ident(cols[c]->name());
    head += ") VALUES ";
    std::string row = "(";
    for (size_t c = 0; c < cols.size(); ++c) row += c > 0 ? ",?" : "?";
    row += ")";
    std::string tail;
    if (upsert != nullptr && !upsert->empty()) {
      tail = " ON CONFLICT (" + quote_ident(id->name()) + ") DO UPDATE SET ";
      for (size_t c = 0; c < upsert->size(); ++c) {
        tail += (c > 0 ? "," : "") + quote_ident((*upsert)[c]) + "=excluded." + quote_ident((*upsert)[c]);
      }
    }
    tail += " RETURNING " + quote_ident(id->name());

    size_t per = std::max<size_t>(1, kMaxParams / std::max<size_t>(1, cols.size()));
    if (batch > 0) per = std::min(per, batch);
    for (size_t k = i; k < j; k += per) {
      const size_t m = std::min(per, j - k);
      std::string sql = head;
      sql.reserve(head.size() + m * (row.size() + 1) + tail.size());
      std::vector<Value> args;
      args.reserve(m * cols.size());
      for (size_t r = 0; r < m; ++r) {
        if (r > 0) sql += ",";
        sql += row;
        for (const FieldBase* f : cols) args.push_back(f->get(recs[k + r]));
      }
      sql += tail;
      std::vector<int64_t> ids;
      ids.reserve(m);
      TRY(run_statement(conn, db, sql, args, [&](Stmt& s) { ids.push_back(s.int64(0)); }, loc));
      if (!with_id) {
        if (ids.size() != m) return fail("sql: the insert returned " + std::to_string(ids.size()) + " ids for " +
                                         std::to_string(m) + " rows");
        // One INSERT assigns ids in row order; RETURNING gives them in no fixed order.
        std::sort(ids.begin(), ids.end());
        for (size_t r = 0; r < m; ++r) id->set_int(recs[k + r], ids[r]);
      }
    }
    i = j;
  }

  for (void* r : recs) {
    for (const auto& rel : schema.relations()) TRY(rel->insert_children(conn, db, r, loc));
  }
  return {};
}

}  // namespace lib::sql
