// The system's time texts, in the host's local zone.
#pragma once

#include <ctime>
#include <string>

namespace lib::text {

// "YYYY-MM-DD HH:MM:SS" (the API time form).
std::string api_time(std::time_t t);
// "YYYY-MM-DD" (the API date form).
std::string api_date(std::time_t t);
// "YYYY/MM/DD HH:MM:SS" (the text log's stamp).
std::string log_time(std::time_t t);
// RFC 3339 in the local zone with the fraction of the second down to nanoseconds: trailing
// zeros dropped (no fraction when it is zero), "Z" for a zero offset.
std::string rfc3339_nano(const struct timespec& ts);

}  // namespace lib::text
