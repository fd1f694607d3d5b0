#include "lib/sql/migrate.hpp"

#include <set>

namespace lib::sql {
namespace {

// Example: a primary-key integer field gives its quoted name, then "integer PRIMARY KEY
// AUTOINCREMENT"; a Unique text field gives the quoted name, then "text UNIQUE".
std::string column_def(const FieldBase& f) {
  std::string d = quote_ident(f.name()) + " " + std::string(f.sql_type());
  if (f.has(PrimaryKey)) d += " PRIMARY KEY AUTOINCREMENT";
  if (f.has(Unique)) d += " UNIQUE";
  return d;
}

// Table users and field email give idx_users_email; the caller quotes it.
std::string index_name(const SchemaBase& t, const FieldBase& f) { return "idx_" + t.table() + "_" + f.name(); }

Status migrate_table(Conn& conn, DB& db, const SchemaBase& t, const std::source_location& loc) {
  int64_t tables = 0;
  TRY(run_statement(conn, db, "SELECT count(*) FROM sqlite_master WHERE type = ? AND name = ?",
                    {std::string("table"), t.table()}, [&](Stmt& s) { tables = s.int64(0); }, loc));
  if (tables == 0) {
    TRY(run_statement(conn, db, create_table_sql(t), {}, nullptr, loc));
  } else {
    // Columns the existing table already has. Table columns that match no field are never touched,
    // and a field whose name is already present is not checked against its declaration.
    std::set<std::string, std::less<>> have;
    TRY(run_statement(conn, db, "SELECT name FROM pragma_table_info(?)", {t.table()},
                      [&](Stmt& s) { have.emplace(s.text(0)); }, loc));
    for (const auto& f : t.fields()) {
      if (have.contains(f->name())) continue;
      // SQLite refuses to add a UNIQUE column to a table; that error ends the migration.
      TRY(run_statement(conn, db, "ALTER TABLE " + quote_ident(t.table()) + " ADD " + column_def(*f), {}, nullptr,
                        loc));
    }
  }
  // Runs for new and existing tables alike; IF NOT EXISTS makes a repeated migration add nothing.
  for (const auto& f : t.fields()) {
    if (!f->has(Index)) continue;
    TRY(run_statement(conn, db,
                      "CREATE INDEX IF NOT EXISTS " + quote_ident(index_name(t, *f)) + " ON " +
                          quote_ident(t.table()) + "(" + quote_ident(f->name()) + ")",
                      {}, nullptr, loc));
  }
  return {};
}

}  // namespace

std::string create_table_sql(const SchemaBase& t) {
  std::string sql = "CREATE TABLE " + quote_ident(t.table()) + " (";
  for (size_t i = 0; i < t.fields().size(); ++i) {
    if (i > 0) sql += ",";
    sql += column_def(*t.fields()[i]);
  }
  sql += ")";
  return sql;
}

Status AutoMigrate(const std::shared_ptr<DB>& db, std::span<const SchemaBase* const> tables,
                   std::source_location loc) {
  return transaction(
      db,
      [&](const std::shared_ptr<Source>& tx) -> Status {
        Lease lease = TRY(tx->lease());
        for (const SchemaBase* t : tables) TRY(migrate_table(*lease, *db, *t, loc));
        return {};
      },
      loc);
}

}  // namespace lib::sql
