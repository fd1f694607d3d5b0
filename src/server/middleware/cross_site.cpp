/*
 * Decides whether a browser sent a state-changing request on another site's behalf, either by
 * Sec-Fetch-Site or by comparing the Origin's host and port with Host once default ports are
 * dropped, and sets the CORS headers. CrossSite and UseCors are chain steps: false stops the chain
 * after they have answered.
 */
#include "lib/text/utf8.hpp"
#include "lib/web/http.hpp"
#include "server/middleware/middleware.hpp"
#include "server/request/request.hpp"

namespace server::middleware {

namespace {

// "host[:port]" of an origin "scheme://host[:port]", lower-cased, without the scheme's
// default port; nullopt for an opaque origin ("null") or anything that is no origin.
std::optional<std::string> origin_authority(std::string_view origin) {
  // Without "://" there is no origin, so the opaque origin "null" ends here.
  size_t sep = origin.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme = lib::text::to_lower_ascii(origin.substr(0, sep));
  std::string_view auth = origin.substr(sep + 3);
  if (auth.empty() || auth.find('/') != std::string_view::npos) return std::nullopt;
  std::string a = lib::text::to_lower_ascii(auth);
  if (scheme == "http" && a.ends_with(":80")) a.resize(a.size() - 3);
  if (scheme == "https" && a.ends_with(":443")) a.resize(a.size() - 4);
  return a;
}

}  // namespace

bool is_cross_site(const lib::web::Request& req) {
  if (req.method == lib::web::Method::Get) return false;
  if (lib::web::iequals(req.headers.get("Sec-Fetch-Site"), "cross-site")) return true;
  const std::string* origin = req.headers.find("Origin");
  if (!origin) return false;
  auto from = origin_authority(*origin);
  // An Origin header that names no origin is refused rather than passed.
  if (!from) return true;
  std::string host = lib::text::to_lower_ascii(req.headers.get("Host"));
  if (*from == host) return false;
  // A Host that spells out the default port names the same site.
  std::string_view scheme = std::string_view(*origin).substr(0, origin->find("://"));
  std::string bare = host;
  if (lib::web::iequals(scheme, "http") && bare.ends_with(":80")) bare.resize(bare.size() - 3);
  if (lib::web::iequals(scheme, "https") && bare.ends_with(":443")) bare.resize(bare.size() - 4);
  return *from != bare;
}

bool CrossSite(Ctx& c) {
  if (!is_cross_site(c.req)) return true;
  request::JsonError(c, "cross-site request refused");
  return false;
}

bool UseCors(Ctx& c) {
  auto& h = c.res.headers;
  h.set("Access-Control-Allow-Methods", "POST, GET, OPTIONS, PUT, DELETE");
  h.set("Access-Control-Allow-Headers",
        "Content-Type, Content-Length, Accept-Encoding, X-CSRF-Token, Authorization, accept, origin, Cache-Control, "
        "X-Requested-With");
  // The request's own Origin is echoed back, so whichever origin calls is allowed with
  // credentials.
  h.set("Access-Control-Allow-Origin", c.req.headers.get("Origin"));
  h.set("Access-Control-Allow-Credentials", "true");
  if (c.req.method == lib::web::Method::Options) {
    c.res.status = 204;
    c.res.body = std::string();
    return false;
  }
  return true;
}

}  // namespace server::middleware
