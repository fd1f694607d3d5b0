// The catalogue records of the metadata database (products.db) and its opening.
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

namespace data::md {

using lib::text::DateTime;

// A genre of a catalogue entry.
struct ProductGenre {
  int64_t ID = 0;
  int64_t ProductID = 0;
  std::string Name;
  static const lib::sql::Schema<ProductGenre>& schema();
};

// A tag of a catalogue entry (nothing writes these).
struct ProductTag {
  int64_t ID = 0;
  int64_t ProductID = 0;
  std::string Name;
  static const lib::sql::Schema<ProductTag>& schema();
};

// One catalogue entry: a movie, TV show, season, episode or collection, under its key GV.
struct Product {
  int64_t ID = 0;
  std::optional<int64_t> ParentID;  // a season's show, an episode's season
  std::string GV;
  int64_t MediaID = 0;
  int64_t TmdbID = 0;
  std::optional<int64_t> CollectionID;
  std::string Type;  // movie, tv, season, episode, collection
  std::string Title;
  std::string Overview;
  std::string Cover;
  std::string Pic;
  std::string Area;
  std::string Language;
  float VoteAverage = 0;
  float Popularity = 0;
  std::string Path;
  std::string SeasonName;
  int64_t SeasonCount = 0;
  int64_t SeasonNumber = 0;
  std::string EpisodeName;
  int64_t EpisodeCount = 0;
  int64_t EpisodeNumber = 0;
  bool Adult = false;
  bool Success = false;
  std::vector<ProductGenre> Genres;  // link by product_id, no column
  std::string GenreStr;
  std::vector<ProductTag> Tags;  // link by product_id, no column
  std::string TagStr;
  std::vector<Product> Seasons;   // link by parent_id, no column
  std::vector<Product> Episodes;  // the same link under a second name
  std::optional<DateTime> ReleaseDate;
  DateTime CreatedAt;
  DateTime UpdatedAt;

  // Negative counts are stored as 0.
  lib::Status BeforeCreate();
  static const lib::sql::Schema<Product>& schema();
};

// The tables of products.db in migration order.
std::vector<const lib::sql::SchemaBase*> Tabs();

// Opens <folder>/products.db and migrates it.
lib::Result<std::shared_ptr<lib::sql::DB>> NewORM(std::string_view folder, bool dev);

}  // namespace data::md
