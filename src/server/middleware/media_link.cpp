// The file routes' own steps: the headers of files that libraries hold, and the play-link
// credential, which opens these routes only.
#include "lib/web/file_answer.hpp"
#include "server/middleware/middleware.hpp"
#include "server/request/request.hpp"

namespace server::middleware {

bool UntrustedFiles(Ctx& c) {
  lib::web::set_untrusted_headers(c.res);
  return true;
}

bool MediaLink(Ctx& c) {
  // The account's current token behind the prefix: the login guard then compares it as it
  // compares any other, so the link dies with the account's token.
  std::string_view jti = c.user_token;
  if (jti.starts_with(request::kMediaLinkPrefix)) c.user_token.erase(0, request::kMediaLinkPrefix.size());
  return true;
}

}  // namespace server::middleware
