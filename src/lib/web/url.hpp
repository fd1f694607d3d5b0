// URL texts: percent-decoding of a request path, query parsing in order, and the escapes of
// paths and query components, each rule stated at its function.
#pragma once

#include <string>
#include <string_view>

#include "lib/error/error.hpp"
#include "lib/web/http.hpp"

namespace lib::web {

// Decodes %XX escapes of a path ('+' stays); a malformed escape is an error
// (`invalid URL escape "%zz"`).
Result<std::string> unescape_path(std::string_view s);

// Decodes a query component: %XX escapes and '+' as a blank.
Result<std::string> query_unescape(std::string_view s);

// Checks a URL reference as the URL parser of the API reads one (scheme, authority, path,
// query and fragment); the text is not changed. The refusal reads `parse "<text>": <reason>`.
Status check_url_reference(std::string_view raw);

// Escapes a query component: everything but letters, digits and "-_.~"; a blank as '+'.
std::string query_escape(std::string_view s);

// Escapes a path for a URL: everything but letters, digits, "-_.~" and "$&+,/:;=@".
std::string escape_path(std::string_view s);

// A relative link to name: the escaped path, with "./" in front when its first element holds
// a ':' (it would read as a scheme).
std::string relative_href(std::string_view name);

// Splits a raw query at '&' into decoded pairs, in order. Pairs holding ';' and pairs that
// do not decode are skipped, the others kept.
Pairs parse_query(std::string_view raw);

// The raw query with the value of every "token" parameter replaced by "***", and control
// bytes escaped, for log lines.
std::string redact_query(std::string_view raw);

// The path and query of a request as a log line shows it: control bytes escaped, the
// token hidden.
std::string loggable_target(std::string_view path, std::string_view raw_query);

// Text with &, <, >, " and ' written as HTML entities.
std::string html_escape(std::string_view s);

}  // namespace lib::web
