/*
 * Opens a named SQLite file under a folder with a 5000 ms busy timeout, logging statements only
 * with dev.
 */
#include "data/orm/orm.hpp"

#include "lib/text/path.hpp"

namespace data::orm {

lib::Result<std::shared_ptr<lib::sql::DB>> NewSqlte(std::string_view folder, std::string_view file, bool dev) {
  lib::sql::Options opts;
  opts.log_statements = dev;
  opts.busy_timeout_ms = 5000;
  return lib::sql::DB::Open(lib::text::Join(folder, file), std::move(opts));
}

}  // namespace data::orm
