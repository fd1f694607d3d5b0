// Random identifiers.
#pragma once

#include <string>

namespace pkgs::id {

// A version 4 UUID in lower-case 8-4-4-4-12 form, from the kernel's random source.
// A random source that fails aborts the process: there is no safe fallback.
std::string UUID();

}  // namespace pkgs::id
