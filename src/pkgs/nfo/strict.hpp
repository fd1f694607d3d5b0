// The strictness pass in front of pugixml, which on its own accepts far more than a strict
// reader: unknown entities, control bytes, invalid UTF-8, "<" in attribute values, "--" in
// comments, any declared encoding.
#pragma once

#include <string>
#include <string_view>

#include "lib/error/error.hpp"

namespace pkgs::nfo {

// Reads the document as a strict reader does, from its first byte to the end tag of its
// root element (nothing after that is looked at), and returns the root element's bytes for
// pugixml: comments, processing instructions and DOCTYPE-style declarations left out,
// attributes written one blank apart, a character reference to a surrogate given as
// U+FFFD. The error tells the first thing the strict reader refuses.
lib::Result<std::string> strict_root(std::string_view doc);

}  // namespace pkgs::nfo
