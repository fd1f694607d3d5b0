#include <string>

#include "app/app.hpp"
#include "global/global.hpp"
#include "lib/text/utf8.hpp"
#include "pkgs/tmdb_access/tmdb_access.hpp"
#include "service/dao/options.hpp"

namespace app {

lib::Status initTmdb() {
  // Nothing stored yet ("record not found") or a stored text that does not read: the build
  // default or the environment's token stays.
  if (auto meta = service::dao::QueryOptionMeta(); meta && !meta->authorization.empty())
    global::TMDB_Authorization = meta->authorization;
  const std::string_view token = lib::text::TrimSpace(global::TMDB_Authorization);
  if (!token.empty()) pkgs::tmdb_access::Tmdb.SetClientAuthorization(std::string(token));
  return {};
}

}  // namespace app
