// The rules for sign-in names, display names and passwords. Each answers with the message
// the user sees, or nothing. Lengths are UTF-8 bytes; callers trim blanks first.
#pragma once

#include <optional>
#include <string_view>

#include "lib/error/error.hpp"

namespace pkgs::check {

std::optional<lib::Error> IsPasswordError(std::string_view password);
std::optional<lib::Error> IsNameError(std::string_view name);
std::optional<lib::Error> IsDisplayNameError(std::string_view name);

}  // namespace pkgs::check
