// The guards of the API and file routes, the cross-site check and the CORS headers.
#pragma once

#include "lib/web/router.hpp"

namespace server::middleware {

using lib::web::Ctx;

// Lets the request on when the user store holds the caller's id with that token;
// otherwise answers "请先登录".
bool IsLogin(Ctx& c);

// The login guard of the byte routes that players read (library files, covers, transcoding
// output): the same test, but a refusal is HTTP 401 (with the envelope of "请先登录" as its
// body), so that no player takes it for media.
bool IsLoginFile(Ctx& c);

// The same as IsLogin for administrators; otherwise answers "没有权限".
bool IsAdmin(Ctx& c);

// Refuses a state-changing API request that a browser sent on behalf of another site: a
// method other than GET whose Sec-Fetch-Site is "cross-site" or whose Origin names another
// host than Host. Requests without either header (command-line clients) pass.
bool CrossSite(Ctx& c);

// True when the request must be refused by CrossSite.
bool is_cross_site(const lib::web::Request& req);

// First on the file routes: every answer carries the headers of files that whoever writes
// to a library may have made (lib::web::set_untrusted_headers).
bool UntrustedFiles(Ctx& c);

// On the file routes, after the token reader: a play-link credential (request::MediaLinkToken)
// stands for the account's token here and nowhere else; on every other route its token id
// matches no account's token, and the login guard refuses it.
bool MediaLink(Ctx& c);

// Allows every origin with credentials; OPTIONS is answered 204. Built, but start-up
// never switches it on.
bool UseCors(Ctx& c);

}  // namespace server::middleware
