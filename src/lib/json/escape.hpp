// The JSON string form every writer of the system uses.
#pragma once

#include <string>
#include <string_view>

#include "lib/json/sink.hpp"

namespace lib::json {

// Appends s as a JSON string literal (with its quotes):
//   '"' and '\' backslashed; LF, CR, TAB as \n \r \t; other bytes below 0x20 as \u00xx
//   (lower-case hex); U+2028 and U+2029 as \u2028 \u2029; each byte of an invalid UTF-8
//   sequence as \ufffd; DEL and everything else raw.
// With escape_html, '<', '>' and '&' are written as \u003c \u003e \u0026 (the API form);
// the log files leave them raw.
void append_string(std::string& out, std::string_view s, bool escape_html = true);
void append_string(Sink& out, std::string_view s, bool escape_html = true);

inline std::string quote(std::string_view s, bool escape_html = true) {
  std::string out;
  append_string(out, s, escape_html);
  return out;
}

}  // namespace lib::json
