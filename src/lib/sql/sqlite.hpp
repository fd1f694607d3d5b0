// RAII over the SQLite C API: one connection, one prepared statement, the values they bind.
// Error texts are SQLite's own (sqlite3_errmsg), passed on unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "lib/error/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace lib::sql {

// A bound value: NULL, an integer, a real or a text. Times and flags are bound in their
// stored forms (text, 0/1) by the typed columns.
using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;

// Called with the text of every statement a connection starts (placeholders, never values).
using StatementHook = void (*)(void* ctx, std::string_view sql);

// One connection. Serves one thread at a time; the pool hands it out.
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

 private:
  explicit Conn(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  const std::stop_token* stop_ = nullptr;
  Hook hook_;
};

// One prepared statement, finalized on destruction so that no lock outlives its use.
class Stmt {
 public:
  static Result<Stmt> prepare(Conn& conn, std::string_view sql);
  Stmt(Stmt&& o) noexcept : conn_(o.conn_), st_(o.st_) { o.st_ = nullptr; }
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
  Stmt(Conn* c, sqlite3_stmt* s) : conn_(c), st_(s) {}
  Conn* conn_;
  sqlite3_stmt* st_;
};

// Backtick-quotes an identifier taken from a record declaration.
std::string quote_ident(std::string_view name);

}  // namespace lib::sql
