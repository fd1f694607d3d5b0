// The catalogue records of the metadata database (products.db) and its opening. Each record
// is declared once, by its list below: the record's members, its table's schema and its
// typed table object in gen/catalogue_query all come from that list (lib/sql/schema.hpp tells the form).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.hpp"
#include "lib/sql/db.hpp"
#include "lib/sql/schema.hpp"
#include "lib/text/datetime.hpp"

namespace data::catalogue_db {

using lib::text::DateTime;

// A genre of a catalogue entry.
#define MS_MD_PRODUCT_GENRE(C, L)                         \
  C(int64_t, ID, "id", PrimaryKey)                        \
  C(int64_t, ProductID, "product_id", Index)              \
  C(std::string, Name, "name", Index)

// A tag of a catalogue entry (nothing writes these).
#define MS_MD_PRODUCT_TAG(C, L)                           \
  C(int64_t, ID, "id", PrimaryKey)                        \
  C(int64_t, ProductID, "product_id", Index)              \
  C(std::string, Name, "name", Index)

// One catalogue entry: a movie, TV show, season, episode or collection, under its key GV.
// The hook stores negative counts as 0.
#define MS_MD_PRODUCT(C, L)                                                     \
  C(int64_t, ID, "id", PrimaryKey)                                              \
  C(std::optional<int64_t>, ParentID, "parent_id", Index) /* a season's show, an episode's season */ \
  C(std::string, GV, "gv", Unique)                                              \
  C(int64_t, MediaID, "media_id", Index)                                        \
  C(int64_t, TmdbID, "tmdb_id", Index)                                          \
  C(std::optional<int64_t>, CollectionID, "collection_id", Index)               \
  C(std::string, Type, "type", Index) /* movie, tv, season, episode, collection */ \
  C(std::string, Title, "title", None)                                          \
  C(std::string, Overview, "overview", LongText)                                \
  C(std::string, Cover, "cover", None)                                          \
  C(std::string, Pic, "pic", None)                                              \
  C(std::string, Area, "area", None)                                            \
  C(std::string, Language, "language", None)                                    \
  C(float, VoteAverage, "vote_average", None)                                   \
  C(float, Popularity, "popularity", None)                                      \
  C(std::string, Path, "path", None)                                            \
  C(std::string, SeasonName, "season_name", None)                               \
  C(int64_t, SeasonCount, "season_count", None)                                 \
  C(int64_t, SeasonNumber, "season_number", None)                               \
  C(std::string, EpisodeName, "episode_name", None)                             \
  C(int64_t, EpisodeCount, "episode_count", None)                               \
  C(int64_t, EpisodeNumber, "episode_number", None)                             \
  C(bool, Adult, "adult", None)                                                 \
  C(bool, Success, "success", Index)                                            \
  L(ProductGenre, Genres, ProductID)                                            \
  C(std::string, GenreStr, "genre_str", None)                                   \
  L(ProductTag, Tags, ProductID)                                                \
  C(std::string, TagStr, "tag_str", None)                                       \
  L(Product, Seasons, ParentID)                                                 \
  L(Product, Episodes, ParentID) /* the same link under a second name */        \
  C(std::optional<DateTime>, ReleaseDate, "release_date", Index)                \
  MS_SQL_TIMESTAMPS(C)

struct ProductGenre {
  MS_SQL_RECORD(ProductGenre, MS_MD_PRODUCT_GENRE)
};

struct ProductTag {
  MS_SQL_RECORD(ProductTag, MS_MD_PRODUCT_TAG)
};

struct Product {
  MS_SQL_RECORD(Product, MS_MD_PRODUCT)
  lib::Status BeforeCreate();
};

// The tables of products.db in migration order.
std::vector<const lib::sql::SchemaBase*> Tabs();

// The one index beyond the records' own: entries by type, library and title, which holds
// everything a search filters by and so answers its total without reading entries.
inline constexpr std::string_view kSearchIndex =
    "CREATE INDEX IF NOT EXISTS `idx_j_product_search` ON `j_product`(`type`,`media_id`,`title`)";

// Opens <folder>/products.db, migrates it and adds the search index when it is missing.
lib::Result<std::shared_ptr<lib::sql::DB>> NewORM(std::string_view folder, bool dev);

}  // namespace data::catalogue_db
