/*
 * Rewrites an HLS playlist line by line so that its relative URIs carry a token query parameter.
 * Each line keeps its own ending; tag lines go to append_tag and URI lines to append_uri.
 * append_tag hands each quoted URI attribute value to append_uri. append_uri adds the parameter
 * before any fragment, but only when relative finds no scheme or host.
 */
#include "server/api/hls_links.hpp"

#include "lib/web/url.hpp"

namespace server::api {
namespace {

// A URI of this server: no scheme and no host of its own.
bool relative(std::string_view uri) {
  if (uri.empty() || uri.starts_with("//")) return false;
  const size_t colon = uri.find(':');
  // A colon means a scheme only when it comes before any '/', '?' or '#': "seg:1.ts" is absolute,
  // while "a/b:c.ts" is relative.
  return colon == std::string_view::npos || uri.find_first_of("/?#") < colon;
}

void append_uri(std::string& out, std::string_view uri, std::string_view param) {
  if (!relative(uri)) {
    out += uri;
    return;
  }
  const size_t hash = uri.find('#');
  const std::string_view base = uri.substr(0, hash);
  out += base;
  // With param "token=x", "seg.ts#t" becomes "seg.ts?token=x#t" and "a.ts?q=1" becomes
  // "a.ts?q=1&token=x".
  out += base.find('?') == std::string_view::npos ? '?' : '&';
  out += param;
  if (hash != std::string_view::npos) out += uri.substr(hash);
}

// A tag line: each URI="..." attribute gets the parameter.
void append_tag(std::string& out, std::string_view line, std::string_view param) {
  constexpr std::string_view kAttr = "URI=\"";
  size_t from = 0;
  for (;;) {
    size_t at = line.find(kAttr, from);
    // The attribute's name begins the attribute list (after ':') or follows a ','.
    while (at != std::string_view::npos && at > 0 && line[at - 1] != ':' && line[at - 1] != ',') {
      at = line.find(kAttr, at + 1);
    }
    if (at == std::string_view::npos) break;
    const size_t start = at + kAttr.size();
    const size_t end = line.find('"', start);
    if (end == std::string_view::npos) break;
    out += line.substr(from, start - from);
    append_uri(out, line.substr(start, end - start), param);
    // from rests on the closing quote, so the next copy starts with that quote and the search goes
    // on after this value.
    from = end;
  }
  out += line.substr(from);
}

}  // namespace

std::string PlaylistWithToken(std::string_view playlist, std::string_view token) {
  const std::string param = "token=" + lib::web::query_escape(token);
  std::string out;
  out.reserve(playlist.size() + playlist.size() / 8);
  while (!playlist.empty()) {
    size_t nl = playlist.find('\n');
    std::string_view line = playlist.substr(0, nl);
    std::string_view eol = nl == std::string_view::npos ? std::string_view{} : playlist.substr(nl, 1);
    playlist.remove_prefix(nl == std::string_view::npos ? playlist.size() : nl + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
      // A CRLF line keeps its CRLF, and a last line ending in a lone '\r' keeps that byte.
      eol = nl == std::string_view::npos ? "\r" : "\r\n";
    }
    // Blanks around a URI line are no part of the URI.
    size_t lead = line.find_first_not_of(" \t");
    if (lead == std::string_view::npos) {
      out += line;
    } else if (line[lead] == '#') {
      append_tag(out, line, param);
    } else {
      size_t tail = line.find_last_not_of(" \t") + 1;
      out += line.substr(0, lead);
      append_uri(out, line.substr(lead, tail - lead), param);
      out += line.substr(tail);
    }
    out += eol;
  }
  return out;
}

}  // namespace server::api
