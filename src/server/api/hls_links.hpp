// Playlists that carry their credential on: a player given a playlist link with "?token="
// (another program than the web client, which has no cookie) asks for every segment with
// the same token.
#pragma once

#include <string>
#include <string_view>

namespace server::api {

// The playlist with `token=<token>` added to the query of every relative URI it names: the
// URI lines and the URI="..." attributes of its tags. Absolute URIs (another host) are left
// as they are, so the credential never leaves this server. Everything else stays byte for
// byte.
std::string PlaylistWithToken(std::string_view playlist, std::string_view token);

}  // namespace server::api
