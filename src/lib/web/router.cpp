/*
 * Builds one tree of path elements per method, matches request paths against them and writes the
 * plain answers. add() walks or creates one node per element and points the final node, or a
 * node's catch-all slot, at the Route, which routes_ owns. find() matches recursively, collecting
 * parameters. dispatch() runs the global middleware, then the route's, then its handler; on a miss
 * it tries the slash-toggled path before the 404.
 */
#include "lib/web/router.hpp"

#include <stdexcept>

#include "lib/text/path.hpp"
#include "lib/web/url.hpp"

namespace lib::web {

// statics uses std::less<> so a string_view element is looked up without building a string. A node
// has at most one parameter child, whose name is kept here. route and catch_route point into
// routes_.
struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> statics;
  std::unique_ptr<Node> param;
  std::string param_name;
  std::string catch_name;
  const Route* catch_route = nullptr;
  const Route* route = nullptr;
};

Router::Router() = default;
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

void Router::add(Method m, std::string_view path, std::vector<Middleware> chain, Handler h, bool slow) {
  if (path.empty() || path[0] != '/') {
    throw std::logic_error("route path must begin with '/': " + std::string(path));
  }
  auto route = std::make_unique<Route>(Route{m, std::string(path), std::move(chain), std::move(h), slow});
  // The method's value indexes roots_; a method's tree is created at its first route.
  auto& root = roots_[static_cast<size_t>(m)];
  if (!root) root = std::make_unique<Node>();
  Node* n = root.get();

  // For "/a/:id" the elements are "a" and ":id". For "/" the single element is "", so that route
  // hangs on a static child named "", which match() reaches the same way.
  std::string_view rest = path.substr(1);
  while (true) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (!seg.empty() && seg[0] == '*') {
      if (!last) throw std::logic_error("catch-all must end the route: " + std::string(path));
      // A bare "*" or a second catch-all on the same node throws.
      if (n->catch_route || seg.size() < 2) {
        throw std::logic_error("conflicting catch-all route: " + std::string(path));
      }
      n->catch_name = std::string(seg.substr(1));
      n->catch_route = route.get();
      break;
    }
    if (!seg.empty() && seg[0] == ':') {
      std::string_view name = seg.substr(1);
      if (name.empty()) throw std::logic_error("unnamed parameter: " + std::string(path));
      if (!n->param) {
        n->param = std::make_unique<Node>();
        n->param_name = std::string(name);
      } else if (n->param_name != name) {
        throw std::logic_error("conflicting parameter name in route: " + std::string(path));
      }
      n = n->param.get();
    } else {
      auto it = n->statics.find(seg);
      if (it == n->statics.end()) it = n->statics.emplace(std::string(seg), std::make_unique<Node>()).first;
      n = it->second.get();
    }
    if (last) {
      if (n->route) throw std::logic_error("duplicate route: " + std::string(path));
      n->route = route.get();
      break;
    }
    rest = rest.substr(slash + 1);
  }
  // routes_ takes ownership only after the walk succeeds; if it throws, the local unique_ptr frees
  // the Route.
  routes_.push_back(std::move(route));
}

namespace {

// rest is the unmatched remainder, either empty or beginning with "/". For "/a/b", seg is "a" and
// next is "/b". The order of tries is static, then parameter, then catch-all.
template <class Node>
const Route* match(const Node* n, std::string_view rest, Pairs& params) {
  if (rest.empty()) return n->route;
  std::string_view tail = rest.substr(1);
  size_t slash = tail.find('/');
  std::string_view seg = tail.substr(0, slash);
  std::string_view next = slash == std::string_view::npos ? std::string_view{} : tail.substr(slash);

  if (auto it = n->statics.find(seg); it != n->statics.end()) {
    if (const Route* r = match(it->second.get(), next, params)) return r;
  }
  // An empty element, as in "//", never binds a parameter.
  if (n->param && !seg.empty()) {
    size_t mark = params.items.size();
    params.add(n->param_name, std::string(seg));
    if (const Route* r = match(n->param.get(), next, params)) return r;
    // If the parameter branch fails, its entries are dropped so that a catch-all tried afterwards
    // sees none of them.
    params.items.resize(mark);
  }
  if (n->catch_route) {
    params.add(n->catch_name, std::string(rest));
    return n->catch_route;
  }
  return nullptr;
}

}  // namespace

const Route* Router::find(Method m, std::string_view path, Pairs& params) const {
  const auto& root = roots_[static_cast<size_t>(m)];
  // match() takes the first character as the slash, so a path without one is refused here.
  if (!root || path.empty() || path[0] != '/') return nullptr;
  return match(root.get(), path, params);
}

bool Router::slow(const Request& req) const {
  Pairs params;
  const Route* r = find(req.method, req.path, params);
  return r && r->slow;
}

void Router::dispatch(Ctx& c) const {
  if (const Route* r = find(c.req.method, c.req.path, c.params)) {
    for (const auto& mw : global_) {
      if (!mw(c)) return;
    }
    for (const auto& mw : r->chain) {
      if (!mw(c)) return;
    }
    r->handler(c);
    return;
  }
  // The global middleware on the 404 path then sees no parameters.
  c.params.items.clear();
  const std::string& p = c.req.path;
  if (p != "/" && !p.empty()) {
    // "/a/" becomes "/a" and "/a" becomes "/a/". "/" is never toggled. GET gets 301; other methods
    // get 307, which keeps the method.
    std::string alt = p.ends_with('/') ? p.substr(0, p.size() - 1) : p + '/';
    Pairs unused;
    if (find(c.req.method, alt, unused)) {
      std::string location = escape_path(alt);
      if (!c.req.raw_query.empty()) location += "?" + c.req.raw_query;
      redirect(c.req, c.res, c.req.method == Method::Get ? 301 : 307, location);
      return;
    }
  }
  for (const auto& mw : global_) {
    if (!mw(c)) return;
  }
  not_found(c.res);
}

void write_body(Response& res, unsigned status, std::string body, std::string_view content_type) {
  res.status = status;
  if (!content_type.empty()) res.headers.set("Content-Type", content_type);
  res.body = std::move(body);
}

void write_json(Response& res, unsigned status, std::string body) {
  write_body(res, status, std::move(body), "application/json; charset=utf-8");
}

void not_found(Response& res) { write_body(res, 404, "404 page not found", "text/plain"); }

void plain_error(Response& res, unsigned status, std::string_view msg) {
  // A length set earlier would no longer fit the new body.
  res.headers.erase("Content-Length");
  res.headers.set("X-Content-Type-Options", "nosniff");
  std::string body(msg);
  body += '\n';
  write_body(res, status, std::move(body), "text/plain; charset=utf-8");
}

namespace {

std::string status_text(unsigned status) {
  switch (status) {
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    default: return "";
  }
}

}  // namespace

void redirect(const Request& req, Response& res, unsigned status, std::string_view location) {
  std::string url(location);
  // An absolute path is cleaned, keeping a trailing slash, so "//host" never leaves the site.
  if (!url.empty() && url[0] == '/') {
    std::string query;
    // The query is split off so that Clean sees only the path.
    if (size_t q = url.find('?'); q != std::string::npos) {
      query = url.substr(q);
      url.resize(q);
    }
    bool trailing = url.ends_with('/');
    url = lib::text::Clean(url);
    // Clean may drop the final slash, so it is restored here.
    if (trailing && !url.ends_with('/')) url += '/';
    url += query;
  }
  res.status = status;
  res.headers.set("Location", url);
  // HEAD gets the content type but no body, and other methods get neither.
  if (req.method == Method::Get || req.method == Method::Head) {
    res.headers.set("Content-Type", "text/html; charset=utf-8");
  }
  if (req.method == Method::Get) {
    res.body = "<a href=\"" + html_escape(url) + "\">" + status_text(status) + "</a>.\n\n";
  } else {
    res.body = std::string();
  }
}

}  // namespace lib::web
