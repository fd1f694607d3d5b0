// Number parsing, with the error texts that clients are shown ("strconv.Atoi: parsing ..."),
// and the quoting of texts for log lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/error/error.hpp"

namespace lib::text {

// Decimal int64 with an optional sign. Errors read
//   strconv.Atoi: parsing "<s>": invalid syntax / value out of range
Result<int64_t> Atoi(std::string_view s);

// The same rules with the text "strconv.ParseInt: parsing ..." (ParseInt(s, 10, 64)).
Result<int64_t> ParseInt(std::string_view s);

// A decimal number with an optional sign ("+1.5", ".5", "5.", "1e-3"), "_" allowed between
// digits ("1_0" is 10); a hexadecimal one with its binary exponent ("0x1.8p1"); "inf" or
// "infinity" with an optional sign and "nan", in any case. Nothing else, not even a blank.
// Errors read
//   strconv.ParseFloat: parsing "<s>": invalid syntax / value out of range
// the latter only for a value beyond the double range (one too small becomes 0 or a
// subnormal, without an error).
Result<double> ParseFloat(std::string_view s);

// The same syntax and texts, rounded once to the nearest 32-bit float; "value out of range"
// for a value beyond the float range.
Result<float> ParseFloat32(std::string_view s);

// Exactly 1 t T TRUE true True (true) and 0 f F FALSE false False (false); otherwise
//   strconv.ParseBool: parsing "<s>": invalid syntax
Result<bool> ParseBool(std::string_view s);

// A double-quoted literal: printable text raw, '"' and '\\' after a '\\', the C escapes
// (\a \b \f \n \r \t \v), other control bytes and DEL as \xXX, other non-printable
// characters as \uXXXX or \UXXXXXXXX, and each invalid byte as \xXX.
std::string Quote(std::string_view s);

// Appends the body of Quote(s) without the surrounding quotes. With escape_quotes off,
// '"' and '\' are written as they are.
void append_quoted_body(std::string& out, std::string_view s, bool escape_quotes = true);

// Decimal text of an integer.
std::string itoa(int64_t v);

}  // namespace lib::text
