// RAII over the SQLite C API: one connection, one prepared statement, the values they bind.
// Error texts are SQLite's own (sqlite3_errmsg), passed on unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "lib/error/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace lib::sql {

// A bound value: NULL, an integer, a real or a text. Times and flags are bound in their
// stored forms (text, 0/1) by the typed columns.
using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;

// Process-wide settings of SQLite, applied once before its first connection: memory
// statistics off, since every allocation would otherwise take one global lock shared by all
// connections. Later calls return the first call's result.
Status configure();

// Called with the text of every statement a connection starts (placeholders, never values).
using StatementHook = void (*)(void* ctx, std::string_view sql);

class Stmt;

// One connection. Serves one thread at a time; the pool hands it out. It keeps the
// statements it has prepared, by their text, for the next use of the same text.
class Conn {
 public:
  // Opens (creating when missing) with the given busy timeout and no other setting.
  static Result<std::unique_ptr<Conn>> open(const std::string& path, int busy_timeout_ms);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  sqlite3* raw() const { return db_; }

  // Runs statements that take no parameters (BEGIN, COMMIT, DDL).
  Status exec(std::string_view sql);

  // True when no transaction is open on the connection.
  bool autocommit() const;

  // Statements run on this connection stop when the token is triggered (nullptr: never).
  void set_stop(const std::stop_token* token);
  bool stop_requested() const { return stop_ != nullptr && stop_->stop_requested(); }

  void set_statement_hook(StatementHook hook, void* ctx);
  struct Hook {
    StatementHook fn = nullptr;
    void* ctx = nullptr;
  };

  // The error of the last failed call, with "context canceled" for an interrupted one.
  Error last_error() const;

  // Statements kept at most, and the longest text kept (long texts are multi-row inserts
  // and long IN lists, rarely the same twice).
  static constexpr size_t kMaxCached = 32;
  static constexpr size_t kMaxCachedText = 4096;
  size_t cached_statements() const { return cache_.size(); }

 private:
  friend class Stmt;
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  struct Cached {
    sqlite3_stmt* st = nullptr;
    uint64_t used = 0;  // tick of the last check-out, for evicting the least recently used
    bool busy = false;  // checked out: a second user of the same text gets a statement of its own
  };
  using Cache = std::unordered_map<std::string, Cached, TextHash, std::equal_to<>>;

  explicit Conn(sqlite3* db) : db_(db) {}
  Result<Stmt> checkout(std::string_view sql);
  void checkin(Cached& entry, bool failed);
  void evict_one();

  sqlite3* db_;
  const std::stop_token* stop_ = nullptr;
  Hook hook_;
  Cache cache_;
  uint64_t tick_ = 0;
};

// One prepared statement in use. On destruction it is reset, so that no lock outlives its
// use, and goes back to its connection's cache with its bindings cleared; one that failed,
// or was never cached, is finalized instead.
class Stmt {
 public:
  static Result<Stmt> prepare(Conn& conn, std::string_view sql);
  Stmt(Stmt&& o) noexcept : conn_(o.conn_), st_(o.st_), entry_(o.entry_), failed_(o.failed_) {
    o.st_ = nullptr;
    o.entry_ = nullptr;
  }
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();

  // Binds parameter idx (1-based). Fails rather than leave NULL in the value's place (a text
  // beyond SQLite's length limit, an index the statement does not have).
  Status bind(int idx, const Value& v);

  // One step: true when a row is ready, false when done.
  Result<bool> step();
  // Steps to the end, returning the number of rows changed.
  Result<int64_t> run();

  int column_count() const;
  std::string_view column_name(int i) const;
  bool is_null(int i) const;
  int64_t int64(int i) const;
  double real(int i) const;
  std::string_view text(int i) const;  // "" for NULL
  int type(int i) const;               // SQLITE_INTEGER ...

  std::string_view sql() const;  // with its placeholders
  sqlite3_stmt* raw() const { return st_; }

 private:
  friend class Conn;
  Stmt(Conn* c, sqlite3_stmt* s, Conn::Cached* entry) : conn_(c), st_(s), entry_(entry) {}
  Conn* conn_;
  sqlite3_stmt* st_;
  Conn::Cached* entry_;  // nullptr: not cached, finalized on destruction
  bool failed_ = false;
};

// Backtick-quotes an identifier taken from a record declaration.
std::string quote_ident(std::string_view name);

}  // namespace lib::sql
