// A database file: its pool of connections, the statement log and transactions.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.hpp"
#include "lib/sql/sqlite.hpp"

namespace lib::sql {

class DB;

struct Options {
  // Development mode: every statement is written to the standard output with its source
  // location, duration and row count. Only the placeholders are written, never bound values.
  bool log_statements = false;
  // Sees the text of every statement started on any connection of the pool.
  std::function<void(std::string_view sql)> on_statement;
  int busy_timeout_ms = 5000;
  // Statements that take longer are marked as slow in the log.
  std::chrono::milliseconds slow_threshold{200};
  // Write-ahead logging: readers never wait for a writer and read no journal. With
  // synchronous FULL every commit is on disk before it is acknowledged. Off: SQLite's
  // defaults (rollback journal).
  bool wal = false;
  // Bytes of the file each connection reads through a memory map (0: none), and the page
  // cache of each connection in KiB (0: SQLite's default).
  int64_t mmap_bytes = 0;
  int64_t cache_kib = 0;
  // Connections open at most, in use or idle; a lease waits for one to come back, at most
  // the busy timeout, and then fails. Idle ones kept beyond max_idle are closed.
  size_t max_open = 16;
  size_t max_idle = 4;
};

// A connection held for one unit of work: owned ones go back to the pool when released,
// borrowed ones (a transaction's) stay where they are.
class Lease {
 public:
  Lease(std::shared_ptr<DB> pool, std::unique_ptr<Conn> conn)
      : pool_(std::move(pool)), owned_(std::move(conn)), conn_(owned_.get()) {}
  explicit Lease(Conn* borrowed) : conn_(borrowed) {}
  Lease(Lease&& o) noexcept : pool_(std::move(o.pool_)), owned_(std::move(o.owned_)), conn_(o.conn_) {
    o.conn_ = nullptr;
  }
  Lease& operator=(Lease&&) = delete;
  ~Lease();

  Conn& operator*() const { return *conn_; }
  Conn* operator->() const { return conn_; }

  // Statements of this lease stop when the token is triggered; cleared on release.
  void bind_stop(const std::stop_token* token) { conn_->set_stop(token); }

 private:
  std::shared_ptr<DB> pool_;  // keeps the pool alive while its connection is out
  std::unique_ptr<Conn> owned_;
  Conn* conn_;
};

// What a query runs on: the pool, or the pinned connection of a transaction.
class Source {
 public:
  virtual ~Source() = default;
  virtual Result<Lease> lease() = 0;
  virtual bool in_transaction() const = 0;
  virtual DB& db() = 0;
};

// One database file. Safe for use by any number of threads; each connection serves one.
class DB final : public Source, public std::enable_shared_from_this<DB> {
 public:
  // Opens the file, creating it with mode 0600 when missing, and checks one connection.
  static Result<std::shared_ptr<DB>> Open(const std::string& path, Options opts = {});
  ~DB() override;

  Result<Lease> lease() override;
  bool in_transaction() const override { return false; }
  DB& db() override { return *this; }

  const std::string& path() const { return path_; }
  const Options& options() const { return opts_; }

  // Writes one statement to the development log (when enabled).
  void trace(const std::source_location& loc, std::string_view sql, std::chrono::steady_clock::duration took,
             int64_t rows, const Error* err) const;

 private:
  friend class Lease;
  DB(std::string path, Options opts) : path_(std::move(path)), opts_(std::move(opts)) {}
  Result<std::unique_ptr<Conn>> connect();
  void release(std::unique_ptr<Conn> conn);

  std::string path_;
  Options opts_;
  std::mutex mu_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Conn>> idle_;
  size_t open_ = 0;  // connections open, idle ones included; guarded by mu_

 public:
  // Connections open now (for tests and benchmarks).
  size_t open_connections();
};

using TxBody = std::function<Status(const std::shared_ptr<Source>& tx)>;

// Runs body in one transaction on src and commits when it succeeds; an error or an
// exception rolls everything back (the exception is rethrown). On the pool this is
// BEGIN IMMEDIATE, so a transaction waits for the write lock up front rather than failing
// when a read turns into a write; inside a transaction it is a save point.
Status transaction(const std::shared_ptr<Source>& src, const TxBody& body,
                   std::source_location loc = std::source_location::current());

// Runs work on one connection inside a transaction of its own, unless src already is one:
// for the writes that take several statements.
Status with_write_tx(Source& src, const std::stop_token* stop, const std::function<Status(Conn&)>& work,
                     const std::source_location& loc);

// Runs one statement on a leased connection, traced: prepares, binds, steps every row into
// on_row (may be empty) and returns the rows changed (for writes) or read (for reads).
Result<int64_t> run_statement(Conn& conn, DB& db, std::string_view sql, const std::vector<Value>& args,
                              const std::function<void(Stmt&)>& on_row, const std::source_location& loc);

}  // namespace lib::sql
