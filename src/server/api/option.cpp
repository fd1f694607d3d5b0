// The metadata settings: the indexing switch and the TMDB authorization (option "meta").
// The authorization is write-only: no answer and no log line ever carries it.
#include <mutex>
#include <string>

#include "lib/json/json.hpp"
#include "lib/text/utf8.hpp"
#include "models/option.hpp"
#include "pkgs/tmdb_access/tmdb_access.hpp"
#include "server/api/api.hpp"
#include "server/request/request.hpp"
#include "service/dao/options.hpp"

namespace server::api {

namespace {

// Two saves at the same time would otherwise leave the switch in force disagreeing with the
// one stored.
std::mutex meta_save;

// The answer carries the switch alone, from a record that never held the secret.
models::ResponseOptionMetaData meta_answer(bool enable) {
  return {.meta = models::OptionMeta{.enable = enable}};
}

}  // namespace

void GetOptionMeta(Ctx& c) {
  auto stored = service::dao::QueryOptionMeta();
  if (!stored) return request::JsonError(c, stored.error());
  request::JsonResult(c, meta_answer(stored->enable));
}

void PostOptionMeta(Ctx& c) {
  models::RequestOptionMeta req;
  if (auto st = lib::json::decode_body(c.req.body, req); !st) return request::JsonError(c, st.error());
  // A pasted token often ends in a line feed or a no-break space.
  const std::string given(lib::text::TrimSpace(req.authorization));
  std::lock_guard lock(meta_save);
  std::string auth = given;
  // An empty field keeps what is stored; an unreadable option keeps nothing.
  if (auth.empty()) {
    if (auto stored = service::dao::QueryOptionMeta()) auth = stored->authorization;
  }
  auto written = service::dao::UpdateOptionMeta(auth, req.enable);
  if (!written) return request::JsonError(c, written.error());
  if (const auto& set = services().SetEnable) set(written->enable);
  // A kept value is already in force since start-up or the save that stored it.
  if (!given.empty()) pkgs::tmdb_access::Tmdb.SetClientAuthorization(given);
  request::JsonResult(c, meta_answer(written->enable));
}

}  // namespace server::api
