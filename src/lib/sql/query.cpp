/*
 * Turns query states into SQLite statements, runs them, and reads result rows into records through
 * their field descriptors. Fixed texts are built once and kept in process-wide maps behind shared
 * mutexes, and are never freed, so the pointers and views handed out stay valid. These texts are
 * per-column pieces, IN lists and whole statements keyed by shape. A query whose expressions all
 * have a fixed shape reuses an earlier statement's text and only gathers its values. Reads,
 * updates and deletes lease a connection bound to the query's stop token. Inserts run inside a
 * write transaction, with hooks, time stamps, id write-back and children.
 */
#include "lib/sql/query.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

namespace lib::sql {
namespace {

// Transparent, so find can look a string_view up without building a std::string key.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

}  // namespace

// Returns one shared copy of each text. A shared lock serves the common hit. On a miss the unique
// lock is taken, and emplace returns the element already there if another thread inserted it
// first, so both get the same pointer. Set nodes do not move on rehash, so the pointer stays
// valid.
const std::string* intern(std::string_view text) {
  struct Interned {
    std::shared_mutex mu;
    std::unordered_set<std::string, TextHash, std::equal_to<>> texts;
  };
  static auto* const all = new Interned;  // kept to the end: expressions point into it
  {
    std::shared_lock lock(all->mu);
    if (auto it = all->texts.find(text); it != all->texts.end()) return &*it;
  }
  std::unique_lock lock(all->mu);
  return &*all->texts.emplace(text).first;
}

// The falls-through return covers a kind value outside the listed enumerators. Bool is stored as
// numeric, and read_bool reads any nonzero value as true.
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

// created_at and updated_at are recognised only for the non-optional Time kind with exactly that
// name. A later primary-key field replaces an earlier one as id_.
void SchemaBase::add(std::unique_ptr<FieldBase> f) {
  if (f->has(PrimaryKey)) id_ = f.get();
  if (f->kind() == Kind::Time && f->name() == "created_at") created_ = f.get();
  if (f->kind() == Kind::Time && f->name() == "updated_at") updated_ = f.get();
  fields_.push_back(std::move(f));
}

// Linear scan; the first field of that name wins. nullptr means the column is undeclared, and
// select then skips that result column.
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

// NULL reads as 0 here, while the optional overload becomes empty.
void read_int(const Stmt& st, int col, int64_t& out) { out = st.is_null(col) ? 0 : st.int64(col); }
void read_int(const Stmt& st, int col, std::optional<int64_t>& out) {
  if (st.is_null(col)) {
    out.reset();
  } else {
    out = st.int64(col);
  }
}
void read_text(const Stmt& st, int col, std::string& out) { out.assign(st.text(col)); }
// NULL and 0 read as false; any other integer reads as true.
void read_bool(const Stmt& st, int col, bool& out) { out = !st.is_null(col) && st.int64(col) != 0; }
void read_float(const Stmt& st, int col, float& out) {
  out = st.is_null(col) ? 0.0f : static_cast<float>(st.real(col));
}

namespace {

// An integer column is taken as a Unix time; anything else is parsed as the stored text form.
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

// Joins the texts with AND and no extra parentheses, and concatenates the values in placeholder
// order. Example: "a = ?" and "b IN (?,?)" give "a = ? AND b IN (?,?)" with three values.
Expr conjunction(const std::vector<Expr>& conds) {
  std::string text;
  std::vector<Value> args;
  for (size_t i = 0; i < conds.size(); ++i) {
    if (i > 0) text += " AND ";
    text += conds[i].sql();
    args.insert(args.end(), conds[i].args.begin(), conds[i].args.end());
  }
  return Expr(std::move(text), std::move(args));
}

namespace {

// ---------------------------------------------------------------- fixed texts

struct Columns {
  std::shared_mutex mu;
  std::unordered_map<std::string, std::unique_ptr<ColumnTexts>, TextHash, std::equal_to<>> by_key;
};
Columns& columns() {
  static auto* const all = new Columns;
  return *all;
}

}  // namespace

// The key is table, a NUL byte, then name, so ("ab","c") and ("a","bc") stay apart. The texts are
// built outside the lock. If two threads race, emplace keeps the first entry and the other's copy
// is dropped, so both return the stored one.
const ColumnTexts* column_texts(std::string_view table, std::string_view name) {
  std::string key;
  key.reserve(table.size() + name.size() + 1);
  key.append(table).push_back('\0');
  key.append(name);
  Columns& all = columns();
  {
    std::shared_lock lock(all.mu);
    if (auto it = all.by_key.find(std::string_view(key)); it != all.by_key.end()) return it->second.get();
  }
  auto t = std::make_unique<ColumnTexts>();
  t->table = table;
  t->name = name;
  t->col = quote_ident(table) + "." + quote_ident(name);
  t->is_null = t->col + " IS NULL";
  t->is_not_null = t->col + " IS NOT NULL";
  t->desc = t->col + " DESC";
  t->asc = t->col + " ASC";
  t->eq = t->col + " = ?";
  t->neq = t->col + " <> ?";
  t->gt = t->col + " > ?";
  t->gte = t->col + " >= ?";
  t->lt = t->col + " < ?";
  t->lte = t->col + " <= ?";
  t->between = t->col + " BETWEEN ? AND ?";
  t->like = t->col + " LIKE ?";
  t->like_escape = t->col + " LIKE ? ESCAPE ?";
  std::unique_lock lock(all.mu);
  auto [it, added] = all.by_key.emplace(std::move(key), std::move(t));
  return it->second.get();
}

// Caches "col IN (?,?,?)"-style texts per column and count; counts above kShapedList get nullptr.
// Release/acquire ordering makes a thread that sees the pointer also see the interned string.
// Example: n = 3 builds the column text followed by " IN (?,?,?)".
const std::string* list_text(const ColumnTexts& t, bool negated, size_t n) {
  if (n > ColumnTexts::kShapedList) return nullptr;
  auto& slot = (negated ? t.not_in : t.in)[n];
  if (const std::string* text = slot.load(std::memory_order_acquire)) return text;
  std::string s = t.col + (negated ? " NOT IN (" : " IN (");
  for (size_t i = 0; i < n; ++i) s += i == 0 ? "?" : ",?";
  s += ")";
  // Two first users intern the same text and store the same pointer.
  const std::string* text = intern(s);
  slot.store(text, std::memory_order_release);
  return text;
}

namespace {

// ---------------------------------------------------------------- statement texts

std::atomic<uint64_t> g_texts_built{0};

// A statement's shape: what its text is made of, by the addresses of fixed texts, with the
// counts and markers that keep different arrangements of the same pieces apart.
using ShapeKey = std::vector<uintptr_t>;
// Mixes each element in by xor then multiply, then folds the high bits into the low ones.
struct ShapeHash {
  size_t operator()(const ShapeKey& k) const noexcept {
    uint64_t h = 1469598103934665603ull;
    for (uintptr_t v : k) h = (h ^ static_cast<uint64_t>(v)) * 1099511628211ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};
struct Shapes {
  std::shared_mutex mu;
  std::unordered_map<ShapeKey, std::string, ShapeHash> texts;
};
Shapes& shapes() {
  static auto* const all = new Shapes;
  return *all;
}
// Shapes come from the code's queries, so they are few; past this many, new ones are built
// every time rather than kept.
constexpr size_t kMaxShapes = 4096;

// Leads every key, so a count and a select built from the same pieces get different texts. It
// starts at 1 to stay apart from the counts that key_of pushes.
enum class Statement : uintptr_t { Select = 1, Count, CountWrapped, Page };

// Adds the expressions to the key; false when one has a text of its own (no fixed shape).
bool key_of(ShapeKey& k, const std::vector<Expr>& es) {
  // The count comes first, so where [a,b] with selects [] and where [a] with selects [b] give
  // different keys.
  k.push_back(es.size());
  for (const auto& e : es) {
    if (e.shape() == nullptr) return false;
    k.push_back(reinterpret_cast<uintptr_t>(e.shape()));
  }
  return true;
}

// The schema address stands for the table. Joins add the address of their kind literal and of the
// schema-held table name, so only stable addresses enter the key. Orders are not added here;
// select and select_page add them, and count leaves them out.
bool key_of_query(ShapeKey& k, const State& st) {
  k.push_back(reinterpret_cast<uintptr_t>(st.schema));
  if (!key_of(k, st.where) || !key_of(k, st.selects) || !key_of(k, st.groups)) return false;
  k.push_back(st.joins.size());
  for (const auto& j : st.joins) {
    k.push_back(reinterpret_cast<uintptr_t>(j.kind));
    k.push_back(reinterpret_cast<uintptr_t>(j.table));
    if (!key_of(k, j.on)) return false;
  }
  return true;
}

// Text and values of a statement. With text off only the values are gathered, in the order
// the text would place them.
struct Built {
  bool text = true;
  std::string sql;
  std::vector<Value> args;

  void put(std::string_view s) {
    if (text) sql += s;
  }
  // Values are gathered even when text is off, so their order always matches the placeholders of
  // the cached text.
  void add(const Expr& e) {
    if (text) sql += e.sql();
    args.insert(args.end(), e.args.begin(), e.args.end());
  }
  void list(const std::vector<Expr>& es, const char* sep) {
    for (size_t i = 0; i < es.size(); ++i) {
      if (i > 0) put(sep);
      add(es[i]);
    }
  }
};

// The statement's text: taken from an earlier statement of the same shape where there was
// one (build then only gathers the values), else built and kept for the next.
template <class F>
std::string_view shaped(const ShapeKey* key, Built& b, F&& build) {
  // The returned view points either into the map or into b.sql, so the caller must keep b alive
  // while it uses sql. With no key or at the cap, each call builds its own text. try_emplace
  // returns the text of a thread that stored the same key first, which reads the same.
  Shapes& all = shapes();
  if (key != nullptr) {
    std::shared_lock lock(all.mu);
    if (auto it = all.texts.find(*key); it != all.texts.end()) {
      b.text = false;
      build(b);
      return it->second;  // map nodes never move and are never removed
    }
  }
  b.text = true;
  build(b);
  g_texts_built.fetch_add(1, std::memory_order_relaxed);
  if (key == nullptr) return b.sql;
  std::unique_lock lock(all.mu);
  if (all.texts.size() >= kMaxShapes) return b.sql;
  return all.texts.try_emplace(*key, b.sql).first->second;
}

std::string table_sql(const State& st) { return quote_ident(st.schema->table()); }

// Join kind and table are raw strings rather than expressions, so they are written only when text
// is on.
void from_where(Built& b, const State& st) {
  if (b.text) b.sql += " FROM " + table_sql(st);
  for (const auto& j : st.joins) {
    if (b.text) b.sql.append(" ").append(j.kind).append(" JOIN ").append(quote_ident(*j.table));
    if (!j.on.empty()) {
      b.put(" ON ");
      b.list(j.on, " AND ");
    }
  }
  if (!st.where.empty()) {
    b.put(" WHERE ");
    b.list(st.where, " AND ");
  }
}

void select_head(Built& b, const State& st) {
  b.put("SELECT ");
  if (st.selects.empty()) {
    if (b.text) b.sql += table_sql(st) + ".*";
  } else {
    b.list(st.selects, ",");
  }
  from_where(b, st);
  if (!st.groups.empty()) {
    b.put(" GROUP BY ");
    b.list(st.groups, ",");
  }
}

// First and Last append the primary key after any user orders, Last with DESC, so the picked row
// is defined. Every pick except All forces a limit of 1.
void build_select(Built& b, const State& st, Pick pick) {
  select_head(b, st);
  const bool by_id = pick == Pick::First || pick == Pick::Last;
  if (!st.orders.empty() || by_id) {
    b.put(" ORDER BY ");
    b.list(st.orders, ",");
    if (by_id && b.text) {
      if (!st.orders.empty()) b.sql += ",";
      b.sql += table_sql(st) + "." + quote_ident(st.schema->id()->name());
      if (pick == Pick::Last) b.sql += " DESC";
    }
  }
  const int64_t limit = pick == Pick::All ? st.limit : 1;
  // Example: Offset(20) with no limit gives " LIMIT ? OFFSET ?" with values -1 and 20.
  if (limit >= 0 || st.offset > 0) {
    // SQLite has no OFFSET without LIMIT; -1 stands for no limit.
    b.put(" LIMIT ?");
    b.args.emplace_back(limit >= 0 ? limit : int64_t{-1});
    if (st.offset > 0) {
      b.put(" OFFSET ?");
      b.args.emplace_back(st.offset);
    }
  }
}

// Checks run in this order: a missing source, then an already triggered stop token, before a
// connection is leased. The lease keeps a pointer to st.stop, so st must outlive it.
Result<Lease> acquire(const State& st) {
  if (st.src == nullptr) return std::unexpected(not_open());
  if (st.stop.stop_requested()) return fail("context canceled", ErrKind::Canceled);
  Lease lease = TRY(st.src->lease());
  lease.bind_stop(&st.stop);
  return lease;
}

}  // namespace

uint64_t texts_built() { return g_texts_built.load(std::memory_order_relaxed); }

Status select(const State& st, Pick pick, const std::function<void*()>& make, const std::source_location& loc) {
  ShapeKey key{static_cast<uintptr_t>(Statement::Select), static_cast<uintptr_t>(pick)};
  const int64_t limit = pick == Pick::All ? st.limit : 1;
  // Bit 1 when LIMIT is written, bit 2 when OFFSET is written, since either one changes the text.
  key.push_back((limit >= 0 ? 1u : 0u) | (st.offset > 0 ? 2u : 0u));
  bool fixed = key_of_query(key, st) && key_of(key, st.orders);
  Built b;
  const std::string_view sql = shaped(fixed ? &key : nullptr, b, [&](Built& out) { build_select(out, st, pick); });
  Lease lease = TRY(acquire(st));
  // Result columns are matched to fields on the first row only. With no rows, make is never
  // called.
  std::vector<std::pair<int, const FieldBase*>> map;
  bool mapped = false;
  TRY(run_statement(
      *lease, st.src->db(), sql, b.args,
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

namespace {

// Whether a page and its total can come from one statement: the query reads its own table's
// rows, in an order of its own columns that ends with the primary key, so the order is
// total and the same in the statement's two parts.
bool pages_in_one(const State& st) {
  // Example: Order(ID.Desc()) qualifies, but Order(Name) alone does not. Ties on name could come
  // out in different orders in the inner and outer selects. Orders with their own values or text,
  // or on other tables' columns, are also refused.
  if (!st.selects.empty() || st.orders.empty()) return false;
  const std::string prefix = table_sql(st) + ".";
  for (const auto& o : st.orders) {
    if (o.shape() == nullptr || !o.args.empty() || !o.sql().starts_with(prefix)) return false;
  }
  const std::string id = prefix + quote_ident(st.schema->id()->name());
  const std::string_view last = st.orders.back().sql();
  return last == id || last == id + " DESC" || last == id + " ASC";
}

// The page's ids in the query's order, with the number of rows the whole query yields beside
// each (a window count, taken before the limit), and then only the page's rows read in full.
void build_page(Built& b, const State& st) {
  const std::string table = table_sql(st);
  const std::string id = quote_ident(st.schema->id()->name());
  // The inner select picks the page's ids in order, with a window count of all matching rows
  // computed before LIMIT and OFFSET apply.
  if (b.text) b.sql += "WITH `page_ids` AS (SELECT " + table + "." + id + " AS `id`, count(*) OVER () AS `page_total`";
  from_where(b, st);
  if (!st.groups.empty()) {
    b.put(" GROUP BY ");
    b.list(st.groups, ",");
  }
  b.put(" ORDER BY ");
  b.list(st.orders, ",");
  if (st.limit >= 0 || st.offset > 0) {
    b.put(" LIMIT ?");
    b.args.emplace_back(st.limit >= 0 ? st.limit : int64_t{-1});
    if (st.offset > 0) {
      b.put(" OFFSET ?");
      b.args.emplace_back(st.offset);
    }
  }
  if (b.text) {
    // Joins the ids back to full rows. SQL keeps no order through the join, so the query's orders
    // are repeated after it.
    b.sql += ") SELECT " + table + ".*, `page_ids`.`page_total` FROM `page_ids` INNER JOIN " + table + " ON " + table +
             "." + id + " = `page_ids`.`id`";
  }
  b.put(" ORDER BY ");
  b.list(st.orders, ",");
}

}  // namespace

Result<bool> select_page(const State& st, const std::function<void*()>& make, int64_t& total,
                         const std::source_location& loc) {
  // Stays -1 when the page is empty, because the row callback then never runs.
  total = -1;
  if (!pages_in_one(st)) return false;
  ShapeKey key{static_cast<uintptr_t>(Statement::Page), (st.limit >= 0 ? 1u : 0u) | (st.offset > 0 ? 2u : 0u)};
  bool fixed = key_of_query(key, st) && key_of(key, st.orders);
  Built b;
  const std::string_view sql = shaped(fixed ? &key : nullptr, b, [&](Built& out) { build_page(out, st); });
  Lease lease = TRY(acquire(st));
  std::vector<std::pair<int, const FieldBase*>> map;
  int total_at = -1;
  TRY(run_statement(
      *lease, st.src->db(), sql, b.args,
      [&](Stmt& s) {
        if (total_at < 0) {
          // page_total is the last column, so only the columns before it are matched to fields.
          total_at = s.column_count() - 1;  // the window count, after the table's columns
          for (int i = 0; i < total_at; ++i) {
            if (const FieldBase* f = st.schema->find(s.column_name(i))) map.emplace_back(i, f);
          }
        }
        void* rec = make();
        for (const auto& [i, f] : map) f->read(s, i, rec);
        // Every row carries the same total, so the last one written is enough.
        total = s.int64(total_at);
      },
      loc));
  return true;
}

Result<int64_t> count(const State& st, const std::source_location& loc) {
  // With groups (or joins) the number of groups (or joined rows): the rows of the select
  // itself are counted.
  const bool wrapped = !st.groups.empty() || !st.joins.empty();
  ShapeKey key{static_cast<uintptr_t>(wrapped ? Statement::CountWrapped : Statement::Count)};
  bool fixed = key_of_query(key, st);
  Built b;
  const std::string_view sql = shaped(fixed ? &key : nullptr, b, [&](Built& out) {
    if (wrapped) {
      // select_head brings the joins, conditions and groups along. Orders, limit and offset are
      // left out in both forms.
      out.put("SELECT count(*) FROM (");
      select_head(out, st);
      out.put(")");
    } else {
      out.put("SELECT count(*)");
      from_where(out, st);
    }
  });
  Lease lease = TRY(acquire(st));
  int64_t n = 0;
  TRY(run_statement(*lease, st.src->db(), sql, b.args, [&](Stmt& s) { n = s.int64(0); }, loc));
  return n;
}

// Texts are built on each call without the shape cache. No assignments returns 0 without leasing.
// updated_at is added only when touch is set and the caller did not assign it, with the current
// time in its stored text form.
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

// Ids become an IN condition on the primary key, added after the query's own conditions. An empty
// id list adds nothing. Example: ids {3,5} with condition x give "x AND id IN (?,?)"; no condition
// and no ids fail.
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

// Same checks as acquire, but the records are inserted inside a write transaction that the stop
// token can cancel.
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

// Hooks run first and time stamps are set next. Rows are then inserted in runs and batches, with
// returned ids written back, and has-many children are inserted last. Children therefore see their
// parents' ids.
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
  // A missing or 0 id means the database assigns one.
  auto has_id = [&](void* r) { return id->get_int(r).value_or(0) != 0; };
  constexpr size_t kMaxParams = 32766;

  for (size_t i = 0; i < recs.size();) {
    // A run of records that all give their id, or all leave it to the database.
    const bool with_id = has_id(recs[i]);
    // Ids 0,0,5,0 give three runs: two rows without ids, one with, one without. Only runs with ids
    // list the id column.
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
      // On a clash of ids, only the listed columns take the new row's values. An empty list gives
      // a plain insert.
      tail = " ON CONFLICT (" + quote_ident(id->name()) + ") DO UPDATE SET ";
      for (size_t c = 0; c < upsert->size(); ++c) {
        tail += (c > 0 ? "," : "") + quote_ident((*upsert)[c]) + "=excluded." + quote_ident((*upsert)[c]);
      }
    }
    tail += " RETURNING " + quote_ident(id->name());

    // Example: 10 columns allow 32766/10 = 3276 rows per statement, and a batch of 100 lowers that
    // to 100. A zero column count is treated as 1.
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
      // Only runs without ids read back the returned ids; runs with ids keep their own.
      if (!with_id) {
        if (ids.size() != m) return fail("sql: the insert returned " + std::to_string(ids.size()) + " ids for " +
                                         std::to_string(m) + " rows");
        // One INSERT assigns ids in row order; RETURNING gives them in no fixed order.
        std::sort(ids.begin(), ids.end());
        // The sorted ids go to the records in input order, matching the row order of the INSERT.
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
