// Opening a database file the way both databases are opened.
#pragma once

#include <memory>
#include <string_view>

#include "lib/error/error.hpp"
#include "lib/sql/db.hpp"

namespace data::orm {

// Opens (creating when missing, mode 0600) the file in the folder, with a busy timeout of
// 5000 ms and SQLite's defaults otherwise. With dev, every statement is written to the
// standard output with its placeholders (never its values); otherwise nothing is logged.
lib::Result<std::shared_ptr<lib::sql::DB>> NewSqlte(std::string_view folder, std::string_view file, bool dev);

}  // namespace data::orm
