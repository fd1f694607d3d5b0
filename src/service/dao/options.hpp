// Options: named settings of the library database, two of them JSON records.
#pragma once

#include <string>
#include <string_view>

#include "lib/error/error.hpp"

namespace service::dao {

// The stored value of the option; "record not found" when there is none.
lib::Result<std::string> QueryOption(std::string_view key);

// Updates the option's value (and updated_at), or inserts it when no row has the key.
// A row that matches counts as updated even when its value stays the same. The two
// statements run without a transaction: of two first writes racing, the second fails with
// "UNIQUE constraint failed: j_option.option_key".
lib::Status UpdateOption(std::string_view key, std::string_view value);

}  // namespace service::dao
