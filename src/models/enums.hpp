// The enumerations of the API. On the wire each is a plain string and any text is read;
// the words, in stored order, serve only the validation helpers (models/validate.hpp).
// Handlers compare the words themselves.
#pragma once

#include <array>
#include <string_view>

#include "lib/json/forms.hpp"

namespace models {

struct FileTypeTag {
  static constexpr std::string_view name = "FileType";
  static constexpr std::array<std::string_view, 5> values{"dir", "video", "music", "image", "subtitle"};
};
struct LiveTypeTag {
  static constexpr std::string_view name = "LiveType";
  static constexpr std::array<std::string_view, 2> values{"m3u8", "m3u"};
};
struct LogLevelTag {
  static constexpr std::string_view name = "LogLevel";
  static constexpr std::array<std::string_view, 5> values{"success", "error", "info", "warning", "default"};
};
struct MediaTypeTag {
  static constexpr std::string_view name = "MediaType";
  static constexpr std::array<std::string_view, 4> values{"movie", "tv", "music", "manga"};
};
struct SearchTypeTag {
  static constexpr std::string_view name = "SearchType";
  static constexpr std::array<std::string_view, 5> values{"collection", "movie", "tv", "season", "episode"};
};
struct TmdbTypeTag {
  static constexpr std::string_view name = "TmdbType";
  static constexpr std::array<std::string_view, 3> values{"movie", "tv", "person"};
};
struct UserLevelTag {
  static constexpr std::string_view name = "UserLevel";
  static constexpr std::array<std::string_view, 1> values{"admin"};
};
// The sort keys of RequestSearch.sort: a plain text member with its own word list.
struct SortKeyTag {
  static constexpr std::string_view name = "sort";
  static constexpr std::array<std::string_view, 4> values{"name", "voteAverage", "releaseDate", "createdAt"};
};

using FileType = lib::json::Enum<FileTypeTag>;
using LiveType = lib::json::Enum<LiveTypeTag>;
using LogLevel = lib::json::Enum<LogLevelTag>;
using MediaType = lib::json::Enum<MediaTypeTag>;
using SearchType = lib::json::Enum<SearchTypeTag>;
using TmdbType = lib::json::Enum<TmdbTypeTag>;
using UserLevel = lib::json::Enum<UserLevelTag>;
using SortKey = lib::json::Enum<SortKeyTag>;

}  // namespace models
