#pragma once

#include <string>
#include <vector>

namespace pkgs::hashid {

// The 560 words of the Sqids default block list, lower case.
const std::vector<std::string>& default_blocklist();

}  // namespace pkgs::hashid
