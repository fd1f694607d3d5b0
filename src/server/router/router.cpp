/*
 * Assembles every route of the server and runs it. build makes the engine, adds CORS as
 * router-wide middleware when asked, then registers the file routes, the client's pages, the API
 * table and, in development mode, the profiling routes. Each table row gets a guard chain derived
 * only from its level and from whether it is an API route. NewRouter then freezes the router into
 * a shared const object that both the request handler and the slow-request test use, and serves
 * until an error.
 */
#include "server/router/router.hpp"

#include "server/middleware/middleware.hpp"
#include "server/request/request.hpp"

namespace server::router {

namespace {

using lib::web::Middleware;

// Worked chains: Login API gives CrossSite, GetCookie, IsLogin; an Open file route gives
// UntrustedFiles alone; an Admin file route gives UntrustedFiles, GetCookie, MediaLink,
// IsLoginFile, IsAdmin.
std::vector<Middleware> chain(Level level, bool api) {
  std::vector<Middleware> out;
  // A browser sends the cookie with requests that another site starts; state-changing API
  // calls from elsewhere are refused before anything reads the token.
  if (api) out.emplace_back(middleware::CrossSite);
  if (!api) out.emplace_back(middleware::UntrustedFiles);
  // Open routes stop here, so they never read the cookie.
  if (level == Level::Open) return out;
  out.emplace_back(request::GetCookie);
  if (!api) out.emplace_back(middleware::MediaLink);
  // The file routes are read by players, which go by the status alone.
  out.emplace_back(api ? middleware::IsLogin : middleware::IsLoginFile);
  // The admin check comes after the login check, which has already run for every non-open level.
  if (level == Level::Admin) out.emplace_back(middleware::IsAdmin);
  return out;
}

}  // namespace

Engine newRouter(bool dev) {
  // The release engine keeps every option at its default.
  if (!dev) return newReleaseRouter();
  Engine e;
  e.dev = true;
  e.options.request_log = true;
  return e;
}

Engine newReleaseRouter() { return Engine{}; }

void fileRouter(Engine& e) {
  // The Slow speed becomes the last argument, so the server can run those requests on its pool for
  // long waits.
  for (const RouteDef& r : file_routes()) e.router.add(r.method, r.path, chain(r.level, false), r.handler, r.speed == Speed::Slow);
}

void apiRouter(Engine& e) {
  for (const RouteDef& r : api_routes()) e.router.add(r.method, r.path, chain(r.level, true), r.handler, r.speed == Speed::Slow);
}

lib::Result<Engine> build(bool cors, bool dev) {
  Engine e = newRouter(dev);
  if (cors) e.router.use(middleware::UseCors);
  fileRouter(e);
  // A missing client aborts the whole build, and NewRouter never listens.
  TRY(pageRouter(e));
  apiRouter(e);
  if (dev) pprofRouter(e);
  return e;
}

lib::Status NewRouter(std::string_view addr, bool cors, bool dev) {
  Engine e = TRY(build(cors, dev));
  // From here e.router is moved-from; only e.options is still used.
  auto router = std::make_shared<const lib::web::Router>(std::move(e.router));
  auto handler = [router](const lib::web::Request& req, lib::web::Response& res) {
    lib::web::Ctx c(req, res);
    router->dispatch(c);
  };
  // Shares the same frozen router as the handler, so the slow test sees exactly the registered
  // routes.
  e.options.slow_request = [router](const lib::web::Request& req) { return router->slow(req); };
  auto server = TRY(lib::web::Server::listen(addr, std::move(handler), e.options));
  return server->serve();
}

}  // namespace server::router
