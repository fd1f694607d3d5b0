// The search filters' choices, computed from the catalogue of the given libraries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace service::dao {

// Each takes library ids and entry types (empty: every type). A failed query gives no list
// (nullopt), which is not the same as an empty one.

// Distinct genre names, trimmed of Unicode white space, empty ones dropped, in byte order.
std::optional<std::vector<std::string>> QueryProductGenres(const std::vector<int64_t>& ids,
                                                           const std::vector<std::string>& types);

// Distinct release years (above 0, of each date as stored), newest first.
std::optional<std::vector<int64_t>> QueryProductDates(const std::vector<int64_t>& ids,
                                                      const std::vector<std::string>& types);

// Distinct languages as stored, trimmed, empty ones dropped, in byte order.
std::optional<std::vector<std::string>> QueryProducLanguage(const std::vector<int64_t>& ids,
                                                            const std::vector<std::string>& types);

}  // namespace service::dao
