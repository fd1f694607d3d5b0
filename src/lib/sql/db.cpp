#include "lib/sql/db.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>

#include "lib/text/timefmt.hpp"

namespace lib::sql {
namespace {

void statement_hook(void* ctx, std::string_view sql) {
  const auto* db = static_cast<const DB*>(ctx);
  db->options().on_statement(sql);
}

// A transaction's pinned connection. Queries of the transaction's root borrow it; once the
// transaction has ended they fail instead of running outside it, and the connection is back
// in the pool.
class TxSource final : public Source {
 public:
  TxSource(DB& db, Lease lease) : db_(db), lease_(std::move(lease)) {}
  Result<Lease> lease() override {
    if (!lease_) return fail("sql: transaction has already been committed or rolled back");
    return Lease(&**lease_);
  }
  bool in_transaction() const override { return true; }
  DB& db() override { return db_; }
  Conn& conn() { return **lease_; }
  void finish() { lease_.reset(); }
  int next_savepoint() { return ++savepoints_; }

 private:
  DB& db_;
  std::optional<Lease> lease_;
  int savepoints_ = 0;
};

// Trims a compiler path to the project-relative part for the log.
std::string_view short_file(const char* file) {
  std::string_view f(file);
  if (auto i = f.rfind("/src/"); i != std::string_view::npos) return f.substr(i + 1);
  if (auto i = f.rfind("/tests/"); i != std::string_view::npos) return f.substr(i + 1);
  return f;
}

Status run_plain(Conn& conn, DB& db, std::string_view sql, const std::source_location& loc) {
  TRY(run_statement(conn, db, sql, {}, nullptr, loc));
  return {};
}

}  // namespace

Lease::~Lease() {
  if (conn_ == nullptr) return;
  conn_->set_stop(nullptr);
  if (owned_ != nullptr && pool_ != nullptr) pool_->release(std::move(owned_));
}

Result<std::shared_ptr<DB>> DB::Open(const std::string& path, Options opts) {
  // SQLite would create a missing file with the process's default mode; the file holds the
  // signing key and password hashes, so it is created owner-only first. SQLite takes an
  // empty file as a new database, and its journal copies the file's mode.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  std::shared_ptr<DB> db(new DB(path, std::move(opts)));
  auto conn = TRY(db->connect());
  {
    std::lock_guard lock(db->mu_);
    ++db->open_;
  }
  db->release(std::move(conn));
  return db;
}

DB::~DB() = default;

Result<std::unique_ptr<Conn>> DB::connect() {
  auto conn = TRY(Conn::open(path_, opts_.busy_timeout_ms));
  // Each setting in its own statement: journal_mode answers with a row, and a failure names
  // the setting that failed.
  if (opts_.wal) {
    TRY(conn->exec("PRAGMA journal_mode=WAL"));
    TRY(conn->exec("PRAGMA synchronous=FULL"));
  }
  if (opts_.mmap_bytes > 0) TRY(conn->exec("PRAGMA mmap_size=" + std::to_string(opts_.mmap_bytes)));
  if (opts_.cache_kib > 0) TRY(conn->exec("PRAGMA cache_size=-" + std::to_string(opts_.cache_kib)));
  if (opts_.on_statement) conn->set_statement_hook(statement_hook, this);
  return conn;
}

Result<Lease> DB::lease() {
  {
    std::unique_lock lock(mu_);
    const size_t cap = std::max<size_t>(1, opts_.max_open);
    const auto wait = std::chrono::milliseconds(std::max(0, opts_.busy_timeout_ms));
    if (!returned_.wait_for(lock, wait, [&] { return !idle_.empty() || open_ < cap; })) {
      return fail("sql: no connection came free", ErrKind::Other);
    }
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return Lease(shared_from_this(), std::move(c));
    }
    ++open_;  // taken before connecting, so that the cap holds while it connects
  }
  auto c = connect();
  if (!c) {
    std::lock_guard lock(mu_);
    --open_;
    returned_.notify_one();
    return std::unexpected(c.error());
  }
  return Lease(shared_from_this(), std::move(*c));
}

void DB::release(std::unique_ptr<Conn> conn) {
  // A transaction left open (a failed COMMIT) must not reach the next user: a connection
  // that cannot roll it back is closed instead of kept.
  bool reusable = true;
  if (!conn->autocommit()) reusable = conn->exec("ROLLBACK").has_value() && conn->autocommit();
  std::unique_ptr<Conn> surplus;
  {
    std::lock_guard lock(mu_);
    if (reusable && idle_.size() < std::max<size_t>(1, opts_.max_idle)) {
      idle_.push_back(std::move(conn));
    } else {
      surplus = std::move(conn);
      --open_;
    }
  }
  returned_.notify_one();
  // Closed outside the lock: closing may write the file (the last connection's checkpoint).
  surplus.reset();
}

size_t DB::open_connections() {
  std::lock_guard lock(mu_);
  return open_;
}

void DB::trace(const std::source_location& loc, std::string_view sql, std::chrono::steady_clock::duration took,
               int64_t rows, const Error* err) const {
  if (!opts_.log_statements) return;
  double ms = std::chrono::duration<double, std::milli>(took).count();
  std::string line;
  line.reserve(sql.size() + 128);
  line.append("\n").append(lib::text::log_time(std::time(nullptr))).append(" ");
  line.append(short_file(loc.file_name())).append(":").append(std::to_string(loc.line()));
  if (err != nullptr) {
    line.append(" ").append(err->msg);
  } else if (took > opts_.slow_threshold) {
    line.append(" SLOW SQL >= ").append(std::to_string(opts_.slow_threshold.count())).append("ms");
  }
  char head[64];
  if (rows < 0) {
    std::snprintf(head, sizeof head, "\n[%.3fms] [rows:-] ", ms);
  } else {
    std::snprintf(head, sizeof head, "\n[%.3fms] [rows:%lld] ", ms, static_cast<long long>(rows));
  }
  line += head;
  line.append(sql);
  line += "\n";
  static std::mutex out_mu;
  std::lock_guard lock(out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

Result<int64_t> run_statement(Conn& conn, DB& db, std::string_view sql, const std::vector<Value>& args,
                              const std::function<void(Stmt&)>& on_row, const std::source_location& loc) {
  auto start = std::chrono::steady_clock::now();
  int64_t rows = 0;
  auto result = [&]() -> Result<int64_t> {
    Stmt st = TRY(Stmt::prepare(conn, sql));
    for (size_t i = 0; i < args.size(); ++i) TRY(st.bind(static_cast<int>(i + 1), args[i]));
    for (;;) {
      bool row = TRY(st.step());
      if (!row) break;
      ++rows;
      if (on_row) on_row(st);
    }
    if (st.column_count() == 0) rows = static_cast<int64_t>(sqlite3_changes64(conn.raw()));
    return rows;
  }();
  auto took = std::chrono::steady_clock::now() - start;
  db.trace(loc, sql, took, result ? *result : rows, result ? nullptr : &result.error());
  return result;
}

// Why a ROLLBACK after a failure may itself fail unheard: the work's own failure (or its
// exception) is what the caller is told, and a connection left inside its transaction is
// rolled back again, or closed, when it goes back to the pool.
constexpr std::string_view kFailureTold = "the failure that led here is the one the caller is told";

Status with_write_tx(Source& src, const std::stop_token* stop, const std::function<Status(Conn&)>& work,
                     const std::source_location& loc) {
  Lease lease = TRY(src.lease());
  lease.bind_stop(stop);
  if (src.in_transaction()) return work(*lease);
  DB& db = src.db();
  TRY(run_plain(*lease, db, "BEGIN IMMEDIATE", loc));
  Status st;
  try {
    st = work(*lease);
  } catch (...) {
    lease.bind_stop(nullptr);
    lib::ignore_failure(lease->exec("ROLLBACK"), kFailureTold);
    throw;
  }
  // Ending the transaction must not be cut short by the caller's cancellation.
  lease.bind_stop(nullptr);
  if (!st) {
    lib::ignore_failure(lease->exec("ROLLBACK"), kFailureTold);
    return st;
  }
  if (auto c = run_plain(*lease, db, "COMMIT", loc); !c) {
    lib::ignore_failure(lease->exec("ROLLBACK"), kFailureTold);
    return c;
  }
  return {};
}

Status transaction(const std::shared_ptr<Source>& src, const TxBody& body, std::source_location loc) {
  if (src == nullptr) return fail("sql: database is not open");
  DB& db = src->db();
  if (auto* outer = dynamic_cast<TxSource*>(src.get())) {
    std::string name = "sp" + std::to_string(outer->next_savepoint());
    {
      Lease lease = TRY(outer->lease());
      TRY(run_plain(*lease, db, "SAVEPOINT " + name, loc));
    }
    auto undo = [&] {
      if (auto lease = outer->lease()) {
        lib::ignore_failure((*lease)->exec("ROLLBACK TO " + name), kFailureTold);
        lib::ignore_failure((*lease)->exec("RELEASE " + name), kFailureTold);
      }
    };
    Status st;
    try {
      st = body(src);
    } catch (...) {
      undo();
      throw;
    }
    if (!st) {
      undo();
      return st;
    }
    Lease lease = TRY(outer->lease());
    return run_plain(*lease, db, "RELEASE " + name, loc);
  }

  Lease lease = TRY(src->lease());
  TRY(run_plain(*lease, db, "BEGIN IMMEDIATE", loc));
  auto tx = std::make_shared<TxSource>(db, std::move(lease));
  Status st;
  try {
    st = body(tx);
  } catch (...) {
    lib::ignore_failure(tx->conn().exec("ROLLBACK"), kFailureTold);
    tx->finish();
    throw;
  }
  if (st) {
    st = run_plain(tx->conn(), db, "COMMIT", loc);
  }
  // On an error, and after a failed COMMIT (which leaves the transaction open), roll back.
  if (!st) lib::ignore_failure(tx->conn().exec("ROLLBACK"), kFailureTold);
  tx->finish();
  return st;
}

}  // namespace lib::sql
