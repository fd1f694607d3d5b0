#include "data/open_db/open_db.hpp"

#include "lib/text/path.hpp"

namespace data::open_db {

lib::Result<std::shared_ptr<lib::sql::DB>> NewSqlte(std::string_view folder, std::string_view file, bool dev,
                                                    Reading reading) {
  lib::sql::Options opts;
  opts.log_statements = dev;
  opts.busy_timeout_ms = 5000;
  opts.wal = true;
  opts.mmap_bytes = reading.mmap_bytes;
  // Handlers hold a connection for one statement at a time, so a few serve many requests;
  // each one kept costs its page cache and its map.
  opts.max_open = 8;
  opts.max_idle = 2;
  return lib::sql::DB::Open(lib::text::Join(folder, file), std::move(opts));
}

}  // namespace data::open_db
