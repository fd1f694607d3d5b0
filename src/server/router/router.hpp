// The HTTP server of the media server: the engine with its mode, the pages of the built-in
// web client, the file routes, the API route table with its guards, and the run loop.
#pragma once

#include <span>
#include <string_view>

#include "lib/error/error.hpp"
#include "lib/web/router.hpp"
#include "lib/web/server.hpp"

namespace server::router {

// Who may call a route: anyone, a signed-in user, an administrator.
enum class Level : uint8_t { Open, Login, Admin };

using HandlerFn = void (*)(lib::web::Ctx&);

// Whether a route's requests may wait for seconds (a segment being made, a transcoding
// start, a probe, a download): those run on the server's pool for long waits.
enum class Speed : uint8_t { Quick, Slow };

struct RouteDef {
  lib::web::Method method;
  std::string_view path;
  Level level;
  HandlerFn handler;
  Speed speed = Speed::Quick;
};

// The 57 routes under /api, in the order of the table the clients are written against.
std::span<const RouteDef> api_routes();
// The three file routes (login level).
std::span<const RouteDef> file_routes();

// The engine: the router and how the server runs it.
struct Engine {
  lib::web::Router router;
  lib::web::ServerOptions options;
  bool dev = false;
};

// Development mode: one line per request on the standard output. Both modes report a
// handler's failure on the standard error stream and answer it 500.
Engine newRouter(bool dev);
Engine newReleaseRouter();

void fileRouter(Engine& e);
// The web client's pages; fails when the built-in client has no files at all.
lib::Status pageRouter(Engine& e);
// Whether an Accept-Encoding value lets a gzip-compressed answer through: gzip (or x-gzip)
// listed with a q above 0, or else "*" so listed. No header at all means no.
bool accepts_gzip(std::string_view accept_encoding);
void apiRouter(Engine& e);
// /debug/pprof/..., registered in development mode only, answering loopback peers only.
void pprofRouter(Engine& e);

// Every route of the server, as NewRouter registers them.
lib::Result<Engine> build(bool cors, bool dev);

// Builds the routes, listens on addr and serves; returns only with an error (the client's
// files are missing, or listening failed).
lib::Status NewRouter(std::string_view addr, bool cors, bool dev);

}  // namespace server::router
