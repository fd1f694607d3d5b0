#include "lib/sql/sqlite.hpp"

#include <sqlite3.h>

namespace lib::sql {
namespace {

int progress_cb(void* p) {
  auto* conn = static_cast<Conn*>(p);
  return conn->stop_requested() ? 1 : 0;
}

int trace_cb(unsigned type, void* p, void* stmt, void*) {
  if (type != SQLITE_TRACE_STMT) return 0;
  auto* h = static_cast<Conn::Hook*>(p);
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  if (sql != nullptr) h->fn(h->ctx, sql);
  return 0;
}

Error canceled() { return Error("context canceled", ErrKind::Canceled); }

Status configure_once() {
  // Must come before sqlite3_initialize, which the first sqlite3_open_v2 runs.
  int rc = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  if (rc != SQLITE_OK) return fail(std::string("sqlite: memory statistics: ") + sqlite3_errstr(rc));
  return {};
}

}  // namespace

Status configure() {
  static const Status result = configure_once();
  return result;
}

Result<std::unique_ptr<Conn>> Conn::open(const std::string& path, int busy_timeout_ms) {
  // Start-up checks the result; here it only makes sure that programs and tests opening a
  // database without that step get the same settings. Connections work either way.
  lib::ignore_failure(configure(), "start-up checks the result; connections work either way");
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    Error e(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return fail(std::move(e));
  }
  sqlite3_busy_timeout(db, busy_timeout_ms);
  return std::unique_ptr<Conn>(new Conn(db));
}

Conn::~Conn() {
  for (auto& [sql, entry] : cache_) sqlite3_finalize(entry.st);
  sqlite3_close_v2(db_);
}

Status Conn::exec(std::string_view sql) {
  if (stop_requested()) return std::unexpected(canceled());
  Stmt st = TRY(Stmt::prepare(*this, sql));
  TRY(st.run());
  return {};
}

bool Conn::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

void Conn::set_stop(const std::stop_token* token) {
  stop_ = token;
  if (token != nullptr && token->stop_possible()) {
    sqlite3_progress_handler(db_, 1000, progress_cb, this);
  } else {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  }
}

void Conn::set_statement_hook(StatementHook hook, void* ctx) {
  hook_ = Hook{hook, ctx};
  sqlite3_trace_v2(db_, hook != nullptr ? SQLITE_TRACE_STMT : 0, hook != nullptr ? trace_cb : nullptr, &hook_);
}

Error Conn::last_error() const {
  int code = sqlite3_errcode(db_);
  if (stop_requested() && (code == SQLITE_INTERRUPT || code == SQLITE_ABORT)) return canceled();
  return Error(sqlite3_errmsg(db_));
}

Result<Stmt> Conn::checkout(std::string_view sql) {
  if (auto it = cache_.find(sql); it != cache_.end() && !it->second.busy) {
    it->second.busy = true;
    it->second.used = ++tick_;
    return Stmt(this, it->second.st, &it->second);
  }
  // Persistent: the statement is meant to be kept, so SQLite allocates it accordingly. A
  // statement prepared this way recompiles itself when the schema changes under it.
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st,
                              nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    return std::unexpected(last_error());
  }
  // An empty text prepares to no statement; a text already checked out (a statement run
  // again while its first run is still stepping) gets one of its own.
  if (st == nullptr || sql.size() > kMaxCachedText || cache_.contains(sql)) return Stmt(this, st, nullptr);
  if (cache_.size() >= kMaxCached) evict_one();
  if (cache_.size() >= kMaxCached) return Stmt(this, st, nullptr);  // every kept one is busy
  auto [it, added] = cache_.emplace(std::string(sql), Cached{st, ++tick_, true});
  return Stmt(this, st, &it->second);
}

void Conn::checkin(Cached& entry, bool failed) {
  // Reset ends the statement's read or write of the file; cleared bindings leave nothing
  // of this use for the next one.
  sqlite3_reset(entry.st);
  sqlite3_clear_bindings(entry.st);
  entry.busy = false;
  if (!failed) return;
  // After a failure nothing is assumed about the statement: the next use prepares afresh.
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (&it->second == &entry) {
      sqlite3_finalize(it->second.st);
      cache_.erase(it);
      return;
    }
  }
}

void Conn::evict_one() {
  auto oldest = cache_.end();
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (!it->second.busy && (oldest == cache_.end() || it->second.used < oldest->second.used)) oldest = it;
  }
  if (oldest == cache_.end()) return;
  sqlite3_finalize(oldest->second.st);
  cache_.erase(oldest);
}

Result<Stmt> Stmt::prepare(Conn& conn, std::string_view sql) {
  if (conn.stop_requested()) return std::unexpected(canceled());
  return conn.checkout(sql);
}

Stmt::~Stmt() {
  if (entry_ != nullptr) {
    conn_->checkin(*entry_, failed_);
  } else if (st_ != nullptr) {
    sqlite3_finalize(st_);
  }
}

Status Stmt::bind(int idx, const Value& v) {
  int rc;
  if (std::holds_alternative<int64_t>(v)) {
    rc = sqlite3_bind_int64(st_, idx, std::get<int64_t>(v));
  } else if (std::holds_alternative<double>(v)) {
    rc = sqlite3_bind_double(st_, idx, std::get<double>(v));
  } else if (std::holds_alternative<std::string>(v)) {
    const auto& s = std::get<std::string>(v);
    rc = sqlite3_bind_text64(st_, idx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else {
    rc = sqlite3_bind_null(st_, idx);
  }
  if (rc != SQLITE_OK) {
    failed_ = true;
    return fail(sqlite3_errstr(rc));
  }
  return {};
}

Result<bool> Stmt::step() {
  if (st_ == nullptr) return false;  // an empty statement (only a comment or blanks)
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error e = conn_->last_error();
  sqlite3_reset(st_);
  failed_ = true;
  return std::unexpected(std::move(e));
}

Result<int64_t> Stmt::run() {
  for (;;) {
    bool row = TRY(step());
    if (!row) break;
  }
  return static_cast<int64_t>(sqlite3_changes64(conn_->raw()));
}

int Stmt::column_count() const { return sqlite3_column_count(st_); }
std::string_view Stmt::column_name(int i) const {
  const char* n = sqlite3_column_name(st_, i);
  return n != nullptr ? std::string_view(n) : std::string_view();
}
bool Stmt::is_null(int i) const { return sqlite3_column_type(st_, i) == SQLITE_NULL; }
int64_t Stmt::int64(int i) const { return sqlite3_column_int64(st_, i); }
double Stmt::real(int i) const { return sqlite3_column_double(st_, i); }
std::string_view Stmt::text(int i) const {
  const unsigned char* p = sqlite3_column_text(st_, i);
  if (p == nullptr) return {};
  return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, i)));
}
int Stmt::type(int i) const { return sqlite3_column_type(st_, i); }
std::string_view Stmt::sql() const {
  const char* s = st_ != nullptr ? sqlite3_sql(st_) : nullptr;
  return s != nullptr ? std::string_view(s) : std::string_view();
}

std::string quote_ident(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('`');
  for (char c : name) {
    if (c == '`') out.push_back('`');
    out.push_back(c);
  }
  out.push_back('`');
  return out;
}

}  // namespace lib::sql
