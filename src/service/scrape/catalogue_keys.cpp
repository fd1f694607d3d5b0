#include "service/scrape/catalogue_keys.hpp"

#include "lib/text/path.hpp"
#include "pkgs/hashid/hashid.hpp"

namespace service::scrape {
namespace {

std::string key(Kind kind, int64_t media_id, std::string_view path) {
  // Against the working folder, links not resolved: a scan's joined path and the
  // absolute path a folder event reports are the same text. Should the working folder be
  // unreadable, the cleaned path is hashed as it is.
  auto abs = lib::text::Abs(path);
  const std::string p = abs ? std::move(*abs) : lib::text::Clean(path);
  auto id = pkgs::hashid::Encode(
      {static_cast<uint64_t>(kind), static_cast<uint64_t>(media_id), pkgs::hashid::Fnv(p)});
  return id ? std::move(*id) : std::string();
}

}  // namespace

std::string genMovieGV(int64_t media_id, std::string_view path) { return key(Kind::Movie, media_id, path); }
std::string genTvGV(int64_t media_id, std::string_view path) { return key(Kind::Tv, media_id, path); }
std::string genSeasonGV(int64_t media_id, std::string_view path) { return key(Kind::Season, media_id, path); }
std::string genEpisodeGV(int64_t media_id, std::string_view path) { return key(Kind::Episode, media_id, path); }

std::string genCollectionGV(int64_t collection_id) {
  auto id = pkgs::hashid::Encode({static_cast<uint64_t>(Kind::Collection), 0, static_cast<uint64_t>(collection_id)});
  return id ? std::move(*id) : std::string();
}

}  // namespace service::scrape
