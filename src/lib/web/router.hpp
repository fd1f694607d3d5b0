// The router: one tree per method over path elements. At each element a static name is
// tried first, then a ":name" parameter (one non-empty element), then a "*name" catch-all
// (the rest of the path, beginning with "/"); a static branch that fails deeper falls back
// to the parameter. A miss tries the path with its final "/" toggled and redirects there
// (301 for GET, 307 otherwise); otherwise the answer is the plain 404.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/web/http.hpp"

namespace lib::web {

// One request on its way through the middleware chain to the handler.
struct Ctx {
  const Request& req;
  Response& res;
  Pairs params;
  // The caller's identity, set by the token reader for a valid token only.
  int64_t user_id = 0;
  std::string user_token;

  Ctx(const Request& rq, Response& rs) : req(rq), res(rs) {}
  std::string_view param(std::string_view name) const { return params.get(name); }
};

using Handler = std::function<void(Ctx&)>;
// Returns false when it has answered and the chain must stop.
using Middleware = std::function<bool(Ctx&)>;

struct Route {
  Method method;
  std::string path;
  std::vector<Middleware> chain;
  Handler handler;
  // The request may wait for seconds (see ServerOptions::slow_request).
  bool slow = false;
};

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // Registers a route; a duplicate, a path not starting with "/", a catch-all that is not
  // last, or a second parameter name at the same place is a programming error (throws).
  // slow: the route's requests may wait for seconds, and run on the server's pool for those.
  void add(Method m, std::string_view path, std::vector<Middleware> chain, Handler h, bool slow = false);
  void add(Method m, std::string_view path, Handler h) { add(m, path, {}, std::move(h)); }

  // Middleware for every request that reaches a route or the 404 (not the redirects).
  void use(Middleware mw) { global_.push_back(std::move(mw)); }

  // Routes the request and answers it.
  void dispatch(Ctx& c) const;

  // The route for the method and decoded path, filling params; nullptr when none.
  const Route* find(Method m, std::string_view path, Pairs& params) const;

  // Whether the request's route is marked slow.
  bool slow(const Request& req) const;

  const std::vector<std::unique_ptr<Route>>& routes() const { return routes_; }

 private:
  struct Node;
  std::array<std::unique_ptr<Node>, kMethodCount> roots_;
  std::vector<std::unique_ptr<Route>> routes_;
  std::vector<Middleware> global_;
};

// The plain answers every route may give.

// 404 "404 page not found", Content-Type text/plain.
void not_found(Response& res);
// A plain error: the message and a newline, text/plain; charset=utf-8, nosniff.
void plain_error(Response& res, unsigned status, std::string_view msg);
// A redirect: Location (an absolute path cleaned, its final "/" kept), and for GET a small
// HTML body that links it.
void redirect(const Request& req, Response& res, unsigned status, std::string_view location);
// A body with its content type.
void write_body(Response& res, unsigned status, std::string body, std::string_view content_type);
// A JSON body: application/json; charset=utf-8.
void write_json(Response& res, unsigned status, std::string body);

}  // namespace lib::web
