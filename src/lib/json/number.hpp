// Numbers in the JSON form of the API.
#pragma once

#include <cstdint>
#include <string>

#include "lib/json/sink.hpp"

namespace lib::json {

void append_int(std::string& out, int64_t v);
void append_int(Sink& out, int64_t v);

// Appends a finite double in the shortest form that reads back as the same number, laid
// out as the API always wrote it: plain decimal digits when 1e-6 <= |v| < 1e21 (so 1e20 is
// 100000000000000000000 and 2^63 is 9223372036854776000), else the exponent form with at
// least one exponent digit for negative exponents (1e-7) and two for positive ones (1e+21).
// Throws write_error for NaN and the infinities.
void append_float(std::string& out, double v);
void append_float(Sink& out, double v);

}  // namespace lib::json
