/*
 * Works out which library rows a user may see and reads the route's id. The list query first
 * gathers the user's library ids and then reads those rows. The single-row query joins the
 * assignment table, so visibility, id and type are checked in one statement.
 */
#include "server/api/browse_common.hpp"

#include "gen/library_query/library_query.hpp"
#include "lib/text/strconv.hpp"
#include "server/api/api.hpp"
#include "server/api/browse.hpp"

namespace server::api {

namespace tb = data::library_db;
namespace q = gen::library_query;

lib::Result<std::vector<tb::Media>> visible_libraries(int64_t user, std::string_view type) {
  std::vector<int64_t> ids = QueryUserMediaIds(user, {std::string(type)});
  // With no visible ids it returns an empty list without querying the table.
  if (ids.empty()) return std::vector<tb::Media>{};
  const auto& m = q::MediaTable;
  return m.Where(m.ID.In(ids)).Order(m.ID.Desc()).Find();
}

lib::Result<tb::Media> visible_library(int64_t user, int64_t id, std::string_view type) {
  const auto& m = q::MediaTable;
  const auto& u = q::MediaUserTable;
  auto row = m.Join(u, u.MediaID.EqCol(m.ID), u.UserID.Eq(user))
                 .Where(m.ID.Eq(id), m.Type.Eq(std::string(type)))
                 .First();
  if (!row) return lib::fail("record not found", lib::ErrKind::NotFound);
  return row;
}

lib::Result<int64_t> route_id(const lib::web::Ctx& c) { return lib::text::ParseInt(c.param("id")); }

}  // namespace server::api
