// The system's time texts, in the host's local zone.
#pragma once

#include <cstdint>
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

// A span of nanoseconds as Go writes a time.Duration: "26h3m7.250000001s", "3m0.5s",
// "850ms", "1.5µs" (U+00B5), "0s". Fractions are truncated, never rounded, and lose their
// trailing zeros; hours are never turned into days.
std::string GoDuration(int64_t ns);

}  // namespace lib::text
