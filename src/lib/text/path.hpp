// Lexical functions on "/"-separated paths, each rule stated at its function.
// Nothing here touches the file system except Abs (the working folder).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.hpp"

namespace lib::text {

// The shortest path equal to p: doubled slashes, "." and "x/.." removed; "" gives ".".
std::string Clean(std::string_view p);

// Joins the non-empty elements with "/" and cleans the result; all empty gives "".
std::string Join(std::initializer_list<std::string_view> elems);
inline std::string Join(std::string_view a, std::string_view b) { return Join({a, b}); }

// The last element (trailing slashes ignored); "" gives ".", only slashes give "/".
std::string Base(std::string_view p);

// All but the last element, cleaned.
std::string Dir(std::string_view p);

// The extension with its dot ("x.tar.gz" -> ".gz"), "" when the last element has no dot.
std::string_view ExtWithDot(std::string_view p);

bool IsAbs(std::string_view p);

// A path relative to base that names target (both cleaned first); an error when one is
// absolute and the other not, or when base would need to climb through "..".
Result<std::string> Rel(std::string_view base, std::string_view target);

// The one containment rule of the system: a ".." element climbs out of a folder.

// True when path has a ".." element, elements being cut at any byte of seps.
bool HasDotDot(std::string_view path, std::string_view seps = "/");

// The path of target relative to base when target is base itself (".") or lies below it,
// element by element (/media/films2 is not inside /media/films); both are cleaned first, and
// an absolute path is never inside a relative one or the other way round. Nothing otherwise.
std::optional<std::string> RelInside(std::string_view base, std::string_view target);
inline bool IsInside(std::string_view base, std::string_view target) { return RelInside(base, target).has_value(); }

// The working folder: $PWD when it is absolute and names the same folder as ".", so a path
// through a symbolic link stays as the user gave it; otherwise the kernel's.
Result<std::string> Getwd();

// An absolute, cleaned form of p against the working folder.
Result<std::string> Abs(std::string_view p);

// Cuts s after each sep, keeping sep at the end of each piece; the last piece is what
// follows the last sep (empty when s ends with it). An empty sep cuts after each character.
std::vector<std::string> SplitAfter(std::string_view s, std::string_view sep);

// The pieces between the occurrences of sep, in order ("" gives one empty piece; an empty
// sep cuts after each character).
std::vector<std::string> Split(std::string_view s, std::string_view sep);

}  // namespace lib::text
