// Migration from the record declarations: creates the tables, columns and indexes a file
// lacks, in declaration order, and never drops or changes what is there.
#pragma once

#include <memory>
#include <source_location>
#include <span>

#include "lib/error/error.hpp"
#include "lib/sql/db.hpp"
#include "lib/sql/schema.hpp"

namespace lib::sql {

// Migrates every table in one transaction, so a failure leaves the file as it was. The
// first error stops it (SQLite's text, such as "Cannot add a UNIQUE column").
Status AutoMigrate(const std::shared_ptr<DB>& db, std::span<const SchemaBase* const> tables,
                   std::source_location loc = std::source_location::current());

// The CREATE TABLE statement of a record.
std::string create_table_sql(const SchemaBase& t);

}  // namespace lib::sql
