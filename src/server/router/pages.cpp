// The pages of the built-in web client: the index page for every client path, the icon,
// and the script and style files below /assets.
#include <memory>

#include "lib/text/path.hpp"
#include "lib/web/file_answer.hpp"
#include "server/dist/dist.hpp"
#include "server/router/router.hpp"
#include "server/rtx/rtx.hpp"

namespace server::router {

namespace {

using lib::web::Ctx;
using lib::web::Method;

// One embedded file, sent from its bytes with the given type (sniffing would make the
// SVG icon text/xml).
void embedded_file(Ctx& c, std::string_view path, std::string_view content_type) {
  const dist::File* f = dist::find(path);
  if (!f) {
    rtx::Error(c, 403, "open " + std::string(path.substr(1)) + ": file does not exist");
    return;
  }
  lib::web::FileBody body;
  body.source = std::make_shared<lib::web::FileSource>(f->data);
  body.pieces.push_back({"", 0, static_cast<int64_t>(f->data.size())});
  c.res.status = 200;
  c.res.headers.set("Content-Type", content_type);
  c.res.body = std::move(body);
}

}  // namespace

lib::Status pageRouter(Engine& e) {
  std::span<const dist::File> files = dist::files();
  if (files.empty()) return lib::fail("open dist: file does not exist", lib::ErrKind::NotExist);
  std::vector<lib::web::EmbeddedFs::Entry> entries;
  for (const dist::File& f : files) entries.push_back({f.path, f.data});
  auto assets = std::make_shared<const lib::web::EmbeddedFs>(std::move(entries), "/assets");

  e.router.add(Method::Get, "/", [](Ctx& c) { lib::web::redirect(c.req, c.res, 301, "/web"); });
  e.router.add(Method::Get, "/favicon.svg", [](Ctx& c) { embedded_file(c, "/favicon.svg", "image/svg+xml"); });
  e.router.add(Method::Get, "/web/*filepath",
               [](Ctx& c) { embedded_file(c, "/index.html", "text/html; charset=utf-8"); });

  auto serve_assets = [assets](Ctx& c) {
    std::string_view name = c.param("filepath");
    if (lib::web::invalid_url_path(c.req.path)) {
      lib::web::plain_error(c.res, 400, "invalid URL path");
      return;
    }
    // A missing file gets the router's own 404, as for a path without a route.
    if (!assets->open(lib::text::Clean(name))) {
      lib::web::not_found(c.res);
      return;
    }
    lib::web::serve_fs(c.req, c.res, *assets, name);
  };
  e.router.add(Method::Get, "/assets/*filepath", serve_assets);
  e.router.add(Method::Head, "/assets/*filepath", serve_assets);
  return {};
}

}  // namespace server::router
