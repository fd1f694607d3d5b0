// The URL-reference check: the acceptance of the URL parser whose refusals clients are shown,
// step by step in its order, so that the same text is refused with the same reason.
#include <optional>
#include <string>

#include "lib/text/strconv.hpp"
#include "lib/web/url.hpp"

namespace lib::web {

namespace {

using Reason = std::optional<std::string>;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A byte that a host (or a zone of an IPv6 literal) may hold as it is. Beyond a reg-name's
// characters it takes ':' and brackets (the port and the literal are part of the host) and
// '<', '>' and '"'.
bool host_byte(unsigned char c) {
  if (alnum(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
    case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
      return true;
    default:
      return false;
  }
}

std::string escape_error(std::string_view s) { return "invalid URL escape " + lib::text::Quote(s); }

enum class Part { Plain, Host, Zone };

// Every '%' must start an escape of two hex digits. A host may escape only bytes from 0x80
// up (or "%25"), and must hold no other ASCII byte it could not hold as it is; a zone may
// escape only what a host could hold as it is, or a blank.
Reason check_escapes(std::string_view s, Part part) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !is_hex(s[i + 1]) || !is_hex(s[i + 2])) return escape_error(s.substr(i, 3));
      const std::string_view esc = s.substr(i, 3);
      if (part == Part::Host && hex_digit(s[i + 1]) < 8 && esc != "%25") return escape_error(esc);
      if (part == Part::Zone) {
        const unsigned char v = static_cast<unsigned char>(hex_digit(s[i + 1]) << 4 | hex_digit(s[i + 2]));
        if (esc != "%25" && v != ' ' && !host_byte(v)) return escape_error(esc);
      }
      i += 3;
      continue;
    }
    if (part != Part::Plain && c < 0x80 && !host_byte(c)) {
      return "invalid character " + lib::text::Quote(s.substr(i, 1)) + " in host name";
    }
    ++i;
  }
  return std::nullopt;
}

// Nothing, or ':' and digits.
bool valid_optional_port(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

std::string port_error(std::string_view port) { return "invalid port " + lib::text::Quote(port) + " after host"; }

Reason check_host(std::string_view host) {
  if (host.starts_with('[')) {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return "missing ']' in host";
    const std::string_view port = host.substr(close + 1);
    if (!valid_optional_port(port)) return port_error(port);
    // "%25" starts the zone of a scoped address, which has escape rules of its own.
    const size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      if (auto r = check_escapes(host.substr(0, zone), Part::Host)) return r;
      if (auto r = check_escapes(host.substr(zone, close - zone), Part::Zone)) return r;
      return check_escapes(host.substr(close), Part::Host);
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon);
    if (!valid_optional_port(port)) return port_error(port);
  }
  return check_escapes(host, Part::Host);
}

bool userinfo_byte(unsigned char c) {
  if (alnum(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
      return true;
    default:
      return false;
  }
}

Reason check_authority(std::string_view authority) {
  const size_t at = authority.rfind('@');
  if (auto r = check_host(at == std::string_view::npos ? authority : authority.substr(at + 1))) return r;
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view userinfo = authority.substr(0, at);
  for (unsigned char c : userinfo)
    if (!userinfo_byte(c)) return std::string("net/url: invalid userinfo");
  // The name and the password are unescaped one by one; ':' is no escape, so the whole
  // text fails exactly where one of them would.
  return check_escapes(userinfo, Part::Plain);
}

// The text before any '#'.
Reason check_before_fragment(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return std::string("net/url: invalid control character in URL");

  // The scheme: a letter, then letters, digits, '+', '-' or '.', ended by ':'.
  bool has_scheme = false;
  std::string_view rest = s;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::string("missing protocol scheme");
      has_scheme = true;
      rest = s.substr(i + 1);
    }
    break;
  }

  // The query is taken as it is.
  rest = rest.substr(0, rest.find('?'));

  if (!rest.starts_with('/')) {
    // A rootless path after a scheme is opaque ("mailto:a@b").
    if (has_scheme) return std::nullopt;
    // Without a scheme, "a:b/c" would read as one that is malformed.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos)
      return std::string("first path segment in URL cannot contain colon");
  }

  if ((has_scheme || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    const size_t slash = authority.find('/');
    std::string_view path;
    if (slash != std::string_view::npos) {
      path = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto r = check_authority(authority)) return r;
    return check_escapes(path, Part::Plain);
  }
  return check_escapes(rest, Part::Plain);
}

}  // namespace

Status check_url_reference(std::string_view raw) {
  const size_t hash = raw.find('#');
  const std::string_view before = raw.substr(0, hash);
  if (auto reason = check_before_fragment(before)) return fail("parse " + lib::text::Quote(before) + ": " + *reason);
  if (hash == std::string_view::npos) return {};
  // Control bytes pass in a fragment; its escapes are checked, and a refusal there quotes
  // the whole text.
  if (auto reason = check_escapes(raw.substr(hash + 1), Part::Plain))
    return fail("parse " + lib::text::Quote(raw) + ": " + *reason);
  return {};
}

}  // namespace lib::web
