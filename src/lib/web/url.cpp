/*
 * Percent-decodes and escapes URL texts, splits queries into pairs, and makes paths, queries and
 * HTML text fit to show. One unescape routine serves both path and query decoding; the two differ
 * only in whether '+' means a blank. parse_query and redact_query both split at '&' and decode
 * keys with query_unescape. escape_path and query_escape share the unreserved set and write
 * escapes with uppercase hex. loggable_target joins the escaped path with the redacted query for
 * log lines.
 */
#include "lib/web/url.hpp"

#include <algorithm>

#include "lib/text/strconv.hpp"

namespace lib::web {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kHex[] = "0123456789ABCDEF";

void append_escaped_byte(std::string& out, unsigned char c) {
  out += '%';
  // The high nibble comes first, then the low one: 0x2F is written "%2F".
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_' || c == '.' || c == '~';
}

std::string quoted(std::string_view s) { return lib::text::Quote(s); }

Result<std::string> unescape(std::string_view s, bool plus_is_blank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The run up to the next escape (or "+") goes in at once: a token is mostly one run.
    size_t next = s.find('%', i);
    // find returns npos when a character is absent, so min picks the nearer of '%' and '+'.
    if (plus_is_blank) next = std::min(next, s.find('+', i));
    if (next == std::string_view::npos) next = s.size();
    out.append(s.data() + i, next - i);
    i = next;
    if (i == s.size()) break;
    char c = s[i];
    if (c == '%') {
      // i + 2 >= size means fewer than two bytes follow, so "a%4" fails; the error quotes up to
      // three bytes from the '%'.
      if (i + 2 >= s.size() || hex_value(s[i + 1]) < 0 || hex_value(s[i + 2]) < 0) {
        return fail("invalid URL escape " + quoted(s.substr(i, 3)));
      }
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      // Any byte may result: "%2F" yields a '/' that the raw text had escaped, and "%00" yields a
      // zero byte.
      out += static_cast<char>(hi * 16 + lo);
      // This skips the two hex digits; the loop's ++i then moves past the escape.
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Result<std::string> unescape_path(std::string_view s) { return unescape(s, false); }

Result<std::string> query_unescape(std::string_view s) { return unescape(s, true); }

std::string query_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      // query_unescape maps '+' back to a blank; a literal '+' is not unreserved, so it becomes
      // "%2B".
      out += '+';
    } else {
      append_escaped_byte(out, c);
    }
  }
  return out;
}

std::string escape_path(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    switch (c) {
      // Sub-delimiters and '/' stay literal so the path keeps its segments; '?', '#', '%' and
      // blanks are escaped.
      case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
        out += static_cast<char>(c);
        continue;
      default:
        break;
    }
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      append_escaped_byte(out, c);
    }
  }
  return out;
}

std::string relative_href(std::string_view name) {
  std::string out = escape_path(name);
  size_t colon = name.find(':');
  // Only a colon before the first '/' could be read as a scheme: "a:b" becomes "./a:b", while
  // "d/a:b" stays as it is.
  if (colon != std::string_view::npos && name.substr(0, colon).find('/') == std::string_view::npos) {
    out.insert(0, "./");
  }
  return out;
}

Pairs parse_query(std::string_view raw) {
  Pairs out;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    // Empty pairs, from "a&&b" or a trailing '&', and any pair holding ';' are dropped.
    if (pair.find(';') != std::string_view::npos || pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view k = pair.substr(0, eq);
    // A pair without '=' gets an empty value, so "flag" gives flag with "".
    std::string_view v = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    auto key = query_unescape(k);
    if (!key) continue;
    auto value = query_unescape(v);
    if (!value) continue;
    out.add(std::move(*key), std::move(*value));
  }
  return out;
}

namespace {

void append_log_safe(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    // Bytes from 0x80 up are kept as they are; only bytes below 0x20 and DEL become %XX.
    if (c < 0x20 || c == 0x7f) {
      append_escaped_byte(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace

std::string redact_query(std::string_view raw) {
  std::string out;
  bool first = true;
  // Every pair is written back, empty ones too, so the separators survive: "a&&token=x" gives
  // "a&&token=***".
  while (true) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    if (!first) out += '&';
    first = false;
    size_t eq = pair.find('=');
    auto key = query_unescape(pair.substr(0, eq));
    // The key is compared after decoding, so "tok%65n" is hidden too; a key that fails to decode
    // is shown unchanged.
    if (key && *key == "token") {
      append_log_safe(out, pair.substr(0, eq));
      out += "=***";
    } else {
      append_log_safe(out, pair);
    }
    if (amp == std::string_view::npos) break;
    raw = raw.substr(amp + 1);
  }
  return out;
}

std::string loggable_target(std::string_view path, std::string_view raw_query) {
  // escape_path also escapes control bytes, blanks and non-ASCII bytes in the path.
  std::string out = escape_path(path);
  if (!raw_query.empty()) {
    out += '?';
    out += redact_query(raw_query);
  }
  return out;
}

std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Numeric entities are used for both quote marks, so the output fits inside either kind of
      // quoted attribute.
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace lib::web
