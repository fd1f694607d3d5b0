// Opening a database file the way both databases are opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "lib/error/error.hpp"
#include "lib/sql/db.hpp"

namespace data::open_db {

// How a file is read: the catalogue is read far more than written and is read whole by its
// searches, so its connections map it into memory instead of copying its pages each.
struct Reading {
  int64_t mmap_bytes = 0;
};
inline constexpr Reading kCatalogueReading{.mmap_bytes = int64_t{1} << 30};

// Opens (creating when missing, mode 0600) the file in the folder, with a busy timeout of
// 5000 ms, write-ahead logging with every commit synced before it is acknowledged, and a
// pool of at most 8 connections, 2 of them kept idle. With dev, every statement is written
// to the standard output with its placeholders (never its values); otherwise nothing is
// logged.
lib::Result<std::shared_ptr<lib::sql::DB>> NewSqlte(std::string_view folder, std::string_view file, bool dev,
                                                    Reading reading = {});

}  // namespace data::open_db
