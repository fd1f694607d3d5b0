/*
 * Computes the search filters' choices from the product catalogue, limited to products of the
 * given media libraries and, when types are given, of those types. The database groups rows by
 * their raw stored value. The code then normalises that value: genres and languages are trimmed
 * and merged through a sorted set, and dates are reduced to distinct years sorted newest first. A
 * failed query yields nullopt rather than a list.
 */
#include "service/dao/aggregates.hpp"

#include <functional>
#include <set>

#include "gen/catalogue_query/catalogue_query.hpp"
#include "lib/text/utf8.hpp"

namespace service::dao {
namespace {

namespace mq = gen::catalogue_query;

// std::set both removes duplicates and sorts by bytes, so "Drama", " Drama" and "Drama " leave one
// "Drama".
std::vector<std::string> trimmed_set(const std::vector<std::string>& values) {
  // Grouped in the database by the stored text; " Drama" and "Drama" meet only here.
  std::set<std::string> set;
  for (const auto& v : values) {
    auto t = lib::text::TrimSpace(v);
    // Names that trim to nothing are dropped.
    if (!t.empty()) set.emplace(t);
  }
  return {set.begin(), set.end()};
}

}  // namespace

std::optional<std::vector<std::string>> QueryProductGenres(const std::vector<int64_t>& ids,
                                                           const std::vector<std::string>& types) {
  const auto& G = mq::ProductGenreTable;
  const auto& P = mq::ProductTable;
  // The library restriction sits in the join, so genres of products outside the ids never match.
  std::vector<lib::sql::Expr> on{P.ID.EqCol(G.ProductID), P.MediaID.In(ids)};
  // The type test sits in the join, so it also decides which genres count.
  if (!types.empty()) on.push_back(P.Type.In(types));
  // Grouping by name gives one row per distinct stored text; the trimming afterwards merges
  // variants that differ only by white space.
  auto rows = G.Join(P, on).Group(G.Name).Select(G.ID, G.Name).Find();
  if (!rows) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(rows->size());
  for (auto& g : *rows) names.push_back(std::move(g.Name));
  return trimmed_set(names);
}

std::optional<std::vector<int64_t>> QueryProductDates(const std::vector<int64_t>& ids,
                                                      const std::vector<std::string>& types) {
  const auto& P = mq::ProductTable;
  // Null dates are excluded in SQL and again skipped below, since the field is optional in the
  // row.
  auto q = P.Where(P.ReleaseDate.IsNotNull(), P.MediaID.In(ids));
  if (!types.empty()) q = q.Where(P.Type.In(types));
  auto rows = q.Group(P.ReleaseDate).Select(P.ID, P.ReleaseDate).Find();
  if (!rows) return std::nullopt;
  // Descending order, so dates 2019-03, 2021-07 and 2019-11 give {2021, 2019}.
  std::set<int64_t, std::greater<>> years;
  for (const auto& p : *rows) {
    if (!p.ReleaseDate) continue;
    // The year of the wall clock the date was stored with, not of UTC.
    int64_t y = p.ReleaseDate->Year();
    // Years of zero or below are left out.
    if (y > 0) years.insert(y);
  }
  return std::vector<int64_t>(years.begin(), years.end());
}

std::optional<std::vector<std::string>> QueryProducLanguage(const std::vector<int64_t>& ids,
                                                            const std::vector<std::string>& types) {
  const auto& P = mq::ProductTable;
  auto q = P.Where(P.Language.IsNotNull(), P.MediaID.In(ids));
  if (!types.empty()) q = q.Where(P.Type.In(types));
  // Grouped by raw language text, then trimmed and merged like genres.
  auto rows = q.Group(P.Language).Select(P.ID, P.Language).Find();
  if (!rows) return std::nullopt;
  std::vector<std::string> langs;
  langs.reserve(rows->size());
  for (auto& p : *rows) langs.push_back(std::move(p.Language));
  return trimmed_set(langs);
}

}  // namespace service::dao
