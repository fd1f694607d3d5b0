// The catalogue side of the API: the search over the entries of the libraries a user may
// see, the detail of one entry with its related entries and side-car subtitles, and the
// filter choices. The handlers are thin; these pieces hold the rules.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "data/catalogue_db/catalogue_db.hpp"
#include "gen/catalogue_query/catalogue_query.hpp"
#include "lib/error/error.hpp"
#include "models/search.hpp"
#include "service/storage/stores.hpp"

namespace server::api {

// The year of a search's date filter (already trimmed), read as Go's time.Parse("2006", v)
// reads it: exactly four ASCII digits, with Go's error texts otherwise.
lib::Result<int> ParseSearchYear(std::string_view trimmed);

// The LIKE pattern that finds titles containing keyword literally: "\", "%" and "_" are
// escaped with "\" (the escape character the query names), then wrapped in "%".
std::string LikeContains(std::string_view keyword);

// One catalogue entry as the API shows it: media path and play URL where the store can
// make them, the release date in the host's local zone.
models::SearchItem ToSearchItem(const data::catalogue_db::Product& p, const service::storage::media& store);

// The entry with the folder of its path (Go's filepath.Dir: "." when it has no folder).
models::SearchPostsInfo ToSearchPostsInfo(const data::catalogue_db::Product& p, const service::storage::media& store);

// The page's query of a search: type, genres, language, year, flags, keyword, library and
// order. visible holds the movie and TV libraries the user may see. Fails with "not found
// type", the year reader's text or "not found media", in that order.
lib::Result<gen::catalogue_query::IProductDo> BuildSearchQuery(const models::RequestSearch& req,
                                                      std::span<const int64_t> visible);

// The related lists of an entry's detail by its type; a failed or empty list is null.
models::ResponseSearchIDData RelatedLists(const data::catalogue_db::Product& p, std::span<const int64_t> visible,
                                          const service::storage::media& store);

// The subtitle files beside a movie's or an episode's file, in name order; null when the
// path has no folder, the folder cannot be listed or holds none.
models::List<models::Subtitle> SearchSubtitles(const data::catalogue_db::Product& p, const service::storage::media& store);

}  // namespace server::api
