// Pattern search with RE2 syntax (leftmost-first, linear time, no back-references), the
// pattern given as text and compiled at each call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.hpp"

namespace pkgs::regexps {

// How the subject's bytes are read: UTF-8 (an invalid byte matches nothing) or Latin-1
// (each byte is one character).
enum class Encoding { Utf8, Latin1 };

// Every non-overlapping match, leftmost first; an empty match that begins where the previous
// match ended is skipped ("a*" over "baaab" gives "", "aaa", ""). A pattern that does not
// compile is an error.
lib::Result<std::vector<std::string>> RegexpFindAll(std::string_view pattern, std::string_view subject,
                                                    Encoding encoding = Encoding::Utf8);

// True when the pattern compiles and matches somewhere in the subject.
bool RegexpMatchBool(std::string_view pattern, std::string_view subject, Encoding encoding = Encoding::Utf8);

}  // namespace pkgs::regexps
