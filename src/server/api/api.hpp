// The handlers of the API routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/web/router.hpp"

namespace server::api {

using lib::web::Ctx;

// Sign-in and the own account.
void PostActionLogin(Ctx& c);
void GetUser(Ctx& c);
void PostUser(Ctx& c);
void PostUserOutlogin(Ctx& c);
void GetUserToken(Ctx& c);

// Account administration.
void GetUsers(Ctx& c);
void PostUsersCreate(Ctx& c);
void PostUsersUpdate(Ctx& c);
void DeleteUsersId(Ctx& c);

// The ids of the libraries the user may see, optionally only of the given types, in the
// database's order; an empty list when the query fails.
std::vector<int64_t> QueryUserMediaIds(int64_t user_id, const std::vector<std::string>& types = {});

// A route whose handler is not built yet: a visible JSON error, never a fake success.
void NotImplemented(Ctx& c);

}  // namespace server::api
