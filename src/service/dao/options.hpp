// Options: named settings of the library database, two of them JSON records.
#pragma once

#include <string>
#include <string_view>

#include "lib/error/error.hpp"
#include "models/option.hpp"

namespace service::dao {

// The stored value of the option; "record not found" when there is none.
lib::Result<std::string> QueryOption(std::string_view key);

// Updates the option's value (and updated_at), or inserts it when no row has the key.
// A row that matches counts as updated even when its value stays the same. The two
// statements run without a transaction: of two first writes racing, the second fails with
// "UNIQUE constraint failed: j_option.option_key".
lib::Status UpdateOption(std::string_view key, std::string_view value);

// Deletes the option's row; a key without one is no error.
lib::Status DeleteOption(std::string_view key);

// The option "meta" decoded into a fresh OptionMeta: unknown keys ignored, missing ones
// empty; "record not found" until it is first saved; text that is not the record's JSON
// gives the decoder's error.
lib::Result<models::OptionMeta> QueryOptionMeta();
// Stores the metadata settings as given (callers trim) and returns what was stored.
lib::Result<models::OptionMeta> UpdateOptionMeta(std::string_view authorization, bool enable);

// The same for the option "Encodingsetting".
lib::Result<models::Encodingsetting> QueryOptionEncodingsetting();
lib::Result<models::Encodingsetting> UpdateOptionEncodingsetting(std::string_view ffmpeg, std::string_view hwaccel,
                                                                 int64_t threads, std::string_view videoEncodecs);

}  // namespace service::dao
