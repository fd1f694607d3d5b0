// What every API record header needs: the member forms and the description macro.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "lib/json/forms.hpp"

namespace models {

using lib::json::Enum;
using lib::json::List;
using lib::json::Nullable;
using lib::json::RawJson;

}  // namespace models

// Describes a record for the codec (bases, then members in wire order) and gives it its
// name, which the validation helpers need (replies named ...Data prefix their paths).
#define MODELS_RECORD(Name, Bases, Members)  \
  BOOST_DESCRIBE_STRUCT(Name, Bases, Members) \
  constexpr std::string_view record_name(const Name*) { return #Name; }
