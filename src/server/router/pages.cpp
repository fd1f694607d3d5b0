// The pages of the built-in web client: the index page for every client path, the icon,
// and the script and style files below /assets.
//
// Caching: the files below /assets carry a hash of their content in their names, so a
// browser keeps them for a year without asking again, and takes their gzip copy (made at
// build time) when it says it can. The index page names those files, so it is asked for
// again every time and answered 304 while it is the same page.
#include <algorithm>
#include <memory>
#include <string>

#include "lib/text/path.hpp"
#include "lib/web/file_answer.hpp"
#include "server/dist/dist.hpp"
#include "server/router/router.hpp"
#include "server/request/request.hpp"

namespace server::router {

namespace {

using lib::web::Ctx;
using lib::web::Method;

constexpr std::string_view kAssetCache = "public, max-age=31536000, immutable";

// The client's own answers: never sniffed, and framed only by its own pages.
void own_headers(Ctx& c) {
  c.res.headers.set("X-Content-Type-Options", "nosniff");
  c.res.headers.set("Content-Security-Policy", "frame-ancestors 'self'");
}

// One embedded file, sent from its bytes with the given type (sniffing would make the
// SVG icon text/xml).
void embedded_file(Ctx& c, std::string_view path, std::string_view content_type) {
  own_headers(c);
  const dist::File* f = dist::find(path);
  if (!f) {
    request::Error(c, 403, "open " + std::string(path.substr(1)) + ": file does not exist");
    return;
  }
  lib::web::FileBody body;
  body.source = std::make_shared<lib::web::FileSource>(f->data);
  body.pieces.push_back({"", 0, static_cast<int64_t>(f->data.size())});
  c.res.status = 200;
  c.res.headers.set("Content-Type", content_type);
  c.res.body = std::move(body);
}

// The index page, with an entity tag from its content: a browser that holds this very page
// gets 304 and keeps it.
void index_page(Ctx& c) {
  own_headers(c);
  const dist::File* f = dist::find("/index.html");
  if (f) {
    std::string etag = "\"";
    etag.append(f->sha256.substr(0, 32)).push_back('"');
    c.res.headers.set("ETag", etag);
    c.res.headers.set("Cache-Control", "no-cache");
    if (lib::web::none_match_names(c.req.headers.get("If-None-Match"), etag)) {
      c.res.status = 304;
      c.res.body = std::string();
      return;
    }
  }
  embedded_file(c, "/index.html", "text/html; charset=utf-8");
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A qvalue: "0" or "1", optionally with up to three decimals ("0.5", "1.000"). Anything
// else reads as 0: an unreadable wish is not taken for a yes.
double qvalue(std::string_view v) {
  if (v.empty() || v.size() > 5 || (v[0] != '0' && v[0] != '1')) return 0;
  if (v.size() > 1 && v[1] != '.') return 0;
  double q = v[0] - '0', scale = 0.1;
  for (char d : v.substr(std::min<size_t>(v.size(), 2))) {
    if (d < '0' || d > '9' || (v[0] == '1' && d != '0')) return 0;
    q += (d - '0') * scale;
    scale /= 10;
  }
  return q;
}

// The q value among the parameters of one Accept-Encoding member (";q=0.5"), 1 without one.
double quality(std::string_view params) {
  while (!params.empty()) {
    size_t semi = params.find(';');
    std::string_view p = trim_ows(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
    if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') return qvalue(p.substr(2));
  }
  return 1;
}

}  // namespace

bool accepts_gzip(std::string_view accept_encoding) {
  double gzip = -1, any = -1;
  while (!accept_encoding.empty()) {
    size_t comma = accept_encoding.find(',');
    std::string_view member = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view{} : accept_encoding.substr(comma + 1);
    size_t semi = member.find(';');
    std::string_view coding = trim_ows(member.substr(0, semi));
    double q = semi == std::string_view::npos ? 1 : quality(member.substr(semi + 1));
    if (lib::web::iequals(coding, "gzip") || lib::web::iequals(coding, "x-gzip")) {
      gzip = std::max(gzip, q);
    } else if (coding == "*") {
      any = std::max(any, q);
    }
  }
  return gzip >= 0 ? gzip > 0 : any > 0;
}

lib::Status pageRouter(Engine& e) {
  std::span<const dist::File> files = dist::files();
  if (files.empty()) return lib::fail("open dist: file does not exist", lib::ErrKind::NotExist);
  std::vector<lib::web::EmbeddedFs::Entry> entries, compressed;
  for (const dist::File& f : files) {
    entries.push_back({f.path, f.data});
    if (!f.gzip.empty()) compressed.push_back({f.path, f.gzip});
  }
  auto assets = std::make_shared<const lib::web::EmbeddedFs>(std::move(entries), "/assets");
  // The gzip copies under the names of their files, so the file answer gives them the
  // type of the file and the same conditional requests; they are never listed.
  auto gz_assets = std::make_shared<const lib::web::EmbeddedFs>(std::move(compressed), "/assets");

  e.router.add(Method::Get, "/", [](Ctx& c) { lib::web::redirect(c.req, c.res, 301, "/web"); });
  e.router.add(Method::Get, "/favicon.svg", [](Ctx& c) { embedded_file(c, "/favicon.svg", "image/svg+xml"); });
  e.router.add(Method::Get, "/web/*filepath", index_page);

  auto serve_assets = [assets, gz_assets](Ctx& c) {
    own_headers(c);
    std::string_view name = c.param("filepath");
    if (lib::web::invalid_url_path(c.req.path)) {
      lib::web::plain_error(c.res, 400, "invalid URL path");
      return;
    }
    std::string cleaned = lib::text::Clean(name);
    // A missing file gets the router's own 404, as for a path without a route.
    if (!assets->open(cleaned)) {
      lib::web::not_found(c.res);
      return;
    }
    // Only a file asked for by its own name is cached and compressed; a folder's listing
    // and the redirects of the file answer are not.
    const dist::File* f = cleaned == name ? dist::find("/assets" + cleaned) : nullptr;
    if (f && !f->gzip.empty()) {
      c.res.headers.set("Vary", "Accept-Encoding");
      // A range names bytes of the plain file: such a request gets the plain file.
      if (!c.req.headers.has("Range") && accepts_gzip(c.req.headers.get("Accept-Encoding"))) {
        lib::web::serve_fs(c.req, c.res, *gz_assets, name);
        if (c.res.status == 200) c.res.headers.set("Content-Encoding", "gzip");
        c.res.headers.set("Cache-Control", kAssetCache);
        return;
      }
    }
    lib::web::serve_fs(c.req, c.res, *assets, name);
    if (f && (c.res.status == 200 || c.res.status == 206 || c.res.status == 304)) {
      c.res.headers.set("Cache-Control", kAssetCache);
    }
  };
  e.router.add(Method::Get, "/assets/*filepath", serve_assets);
  e.router.add(Method::Head, "/assets/*filepath", serve_assets);
  return {};
}

}  // namespace server::router
