// The name rules of the indexer over folder and file names as they come from disk (any
// bytes, not only UTF-8), and the catalogue keys made from paths. Input: the name; its
// first line is also taken as a library folder and the rest as a path below it.
//
// Besides not crashing: years lie in 1000..2999, path types are one of their four words, and
// keys are at least 16 letters and digits, the same for the same path and apart for kinds.
#include <cctype>
#include <string>

#include "fuzz.hpp"
#include "service/scrape/filter.hpp"
#include "service/scrape/catalogue_keys.hpp"

namespace {

void check_key(const std::string& key) {
  fuzz::expect(key.size() >= 16, "a key shorter than 16", key);
  for (unsigned char c : key) fuzz::expect(std::isalnum(c) != 0, "a key with a character not a letter or digit", key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace s = service::scrape;
  const std::string_view name = fuzz::text_of(data, size);

  (void)s::FilterKeyword(name);
  if (auto y = s::GetFilenameDataYear(name)) fuzz::expect(*y >= 1000 && *y <= 2999, "a year out of 1000..2999", name);
  (void)s::RemoveMovieName(name);
  (void)s::RemoveSeasonName(name);
  (void)s::RemoveEpisodeName(name);
  (void)s::IsSeasonName(name);
  (void)s::splitPath(name);
  (void)s::IsTv(name);
  (void)s::IsSeasonPath(name);
  (void)s::IsEpisodeName(name);
  (void)s::IsEpisodePath(name);

  std::string_view rest;
  const std::string_view folder = fuzz::first_line(name, &rest);
  const std::string type = s::IsPathType(folder, rest);
  fuzz::expect(type.empty() || type == "tv" || type == "season" || type == "episode", "an unknown path type", type);

  const int64_t media_id = static_cast<int64_t>(fuzz::pick(folder) % 1000);
  const std::string movie = s::genMovieGV(media_id, name);
  check_key(movie);
  fuzz::expect(movie == s::genMovieGV(media_id, name), "two keys for one path", name);
  for (const std::string& other : {s::genTvGV(media_id, name), s::genSeasonGV(media_id, name),
                                   s::genEpisodeGV(media_id, name)}) {
    check_key(other);
    fuzz::expect(other != movie, "one key for two kinds", name);
  }
  check_key(s::genCollectionGV(media_id));
  return 0;
}
