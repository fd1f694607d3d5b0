// The search filters' choices: the genres, years and languages of the catalogue entries in
// every library the user may see.
#include <string>
#include <vector>

#include "models/search.hpp"
#include "server/api/api.hpp"
#include "server/request/request.hpp"
#include "service/dao/aggregates.hpp"

namespace server::api {

namespace {

// One choice per value, its text as both label and value; a failed aggregate stays null.
template <class T, class Text>
models::List<models::SearchFilter> choices(const std::optional<std::vector<T>>& values, Text text) {
  if (!values) return std::nullopt;
  std::vector<models::SearchFilter> out;
  out.reserve(values->size());
  for (const auto& v : *values) {
    std::string t = text(v);
    out.push_back({.name = t, .value = t});
  }
  return out;
}

}  // namespace

void GetSearchFilter(Ctx& c) {
  // Every library type here, music and manga too, and no type restriction on the entries.
  const std::vector<int64_t> ids = QueryUserMediaIds(c.user_id);
  const std::vector<std::string> every;
  auto same = [](const std::string& s) { return s; };
  models::SearchFilters f;
  f.dates = choices(service::dao::QueryProductDates(ids, every), [](int64_t y) { return std::to_string(y); });
  f.genres = choices(service::dao::QueryProductGenres(ids, every), same);
  f.languages = choices(service::dao::QueryProducLanguage(ids, every), same);
  request::JsonResult(c, f);
}

}  // namespace server::api
