// The life of a media library: its creation, change and deletion in the library database,
// the media store, the indexer's registry and the catalogue, in that order (a failure at a
// later step leaves the earlier ones done). The administration handlers call these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/library_db/library_db.hpp"
#include "lib/error/error.hpp"

namespace service::scrape {

inline constexpr std::string_view kUnknownType = "未知的媒体类型";
inline constexpr std::string_view kEmpty = "数据不能为空";
inline constexpr std::string_view kExists = "该数据已存在,请勿重复创建";
inline constexpr std::string_view kIndexing = "媒体数据生成中,请稍后再尝试";

struct NewLibrary {
  std::string name, path, type;
  std::vector<int64_t> userids;
};

// Checks and stores a library (the path made absolute), adds it to the media store and, for
// a movie or TV library, registers it with the indexer: its entries come with the next run
// (at once through folder events when watching), also when its folder appears only later.
lib::Result<data::library_db::Media> CreateLibrary(const NewLibrary& l);

// Replaces the library's users (the earlier links stay as rows without a library) and, when
// given, its name, in one transaction; then the media store reads it again.
lib::Status UpdateLibrary(int64_t id, const std::optional<std::string>& name, const std::vector<int64_t>& userids);

// Deletes the library with its links, from the media store, from the indexer's registry and
// its entries from the catalogue (with their genres, tags and covers). A movie or TV library
// is refused with kIndexing while an index run goes on or waits. An unknown id deletes what
// there is.
lib::Status DeleteLibrary(int64_t id);

}  // namespace service::scrape
