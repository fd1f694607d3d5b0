/*
 * Turns library folders on disk into the list and detail answers of the movie, TV, manga and music
 * routes. Each entry comes from a pkgs::file listing, is mapped back to a media path with
 * store.MediaPATH and is given download and cover URLs; a path or cover that cannot be made
 * becomes an empty string, not an error. library_folder resolves a requested media path and keeps
 * it only when it lies inside the given library. null_if_empty gives the list routes their null
 * for a listing with nothing in it.
 */
#include "server/api/browse.hpp"

#include <vector>

#include "lib/text/path.hpp"
#include "lib/text/strconv.hpp"
#include "pkgs/file/file.hpp"
#include "server/api/media_url.hpp"

namespace server::api {

namespace tb = data::library_db;
namespace file = pkgs::file;

namespace {

// The media path of a listed file, "" when it cannot be made (the item then has no path).
std::string media_path_of(const media& store, int64_t id, const std::string& abs) {
  // The error of MediaPATH is dropped; callers test for the empty string, as file_item does before
  // it sets a url.
  auto p = store.MediaPATH(id, abs);
  return p ? *p : std::string();
}

std::string cover_of(const media& store, int64_t id, const std::string& folder) {
  // A folder without a cover file, or a cover that cannot be mapped to a media path, gives an
  // empty string.
  auto c = getMediaCoverURL(store, id, folder);
  return c ? *c : std::string();
}

// The media path of a library's own folder: id 7 gives "/7". QueryMovieList and QueryMusicList use
// it for the library's root entry.
std::string root_path(int64_t id) {
  // Appended rather than "/" + itoa(id): g++ 12 warns (-Wrestrict) about the inlined copy of
  // operator+(const char*, string&&).
  std::string path(1, '/');
  path.append(lib::text::itoa(id));
  return path;
}

// A list that is null when it holds nothing: the list routes' rule for a folder that
// cannot be listed or holds no sub-folder.
template <class T>
models::List<T> null_if_empty(std::vector<T> items) {
  // An empty vector becomes a null list, so a folder without sub-folders lists as null, not as [].
  if (items.empty()) return std::nullopt;
  return items;
}

template <class Item>
Item file_item(const media& store, int64_t id, const file::DirEntry& e) {
  Item it;
  it.name = e.Filename();
  it.path = media_path_of(store, id, e.AbsPATH);
  // Without a media path the url stays empty too, so an item never links to a download it cannot
  // name.
  if (!it.path.empty()) it.url = MediaDownloadURL(it.path);
  return it;
}

// The videos lying directly in a folder; null when it cannot be listed.
models::List<models::MovieItem> videos(const media& store, int64_t id, const std::string& folder) {
  // Only the files ReadVideo accepts, lying directly in the folder. An empty folder gives [],
  // while a listing that fails gives null.
  auto list = file::ReadVideo(folder);
  if (!list) return std::nullopt;
  std::vector<models::MovieItem> out;
  out.reserve(list->size());
  for (const auto& e : *list) out.push_back(file_item<models::MovieItem>(store, id, e));
  return out;
}

// One item per sub-folder or link of a library folder, filled by make(name, abs, path, cover).
template <class Item, class Make>
std::vector<Item> folder_items(const media& store, int64_t id, const std::string& folder, Make make) {
  std::vector<Item> out;
  auto list = file::ReadDir(folder);
  // A folder that cannot be listed yields no items rather than an error; null_if_empty then turns
  // that into null.
  if (!list) return out;
  out.reserve(list->size());
  for (const auto& e : *list) {
    // make receives the name, the cover and the media path in that order, and each lambda below
    // places them in its item type's field order.
    out.push_back(make(e.Name(), cover_of(store, id, e.AbsPATH), media_path_of(store, id, e.AbsPATH)));
  }
  return out;
}

}  // namespace

lib::Result<std::string> getMediaCoverURL(const media& store, int64_t id, const std::string& folder) {
  // Fails when ReadCover finds no cover in the folder or when its path cannot be mapped; TRY
  // passes either error up.
  std::string image = TRY(file::ReadCover(folder));
  std::string path = TRY(store.MediaPATH(id, image));
  return MediaDownloadURL(path);
}

lib::Result<std::string> getMediaCoverURL(int64_t id, const std::string& folder) {
  return getMediaCoverURL(*service::storage::MediaStore, id, folder);
}

lib::Result<std::string> library_folder(const media& store, const tb::Media& lib, std::string_view media_path) {
  // A path holding a NUL byte is answered as not found before it reaches store.PATH, since
  // C-string file calls would stop at that byte.
  if (media_path.find('\0') != std::string_view::npos) return lib::fail("not found", lib::ErrKind::NotFound);
  auto [id, abs] = store.PATH(media_path);
  if (!abs) return lib::fail(abs.error());
  // Both checks must hold: the path must resolve to this library's id, and its absolute form must
  // lie under lib.Path. A path into library 3 asked for through library 5 is not found, and so is
  // one that resolves outside the folder.
  if (id != lib.ID || !lib::text::IsInside(lib.Path, *abs)) {
    return lib::fail("not found", lib::ErrKind::NotFound);
  }
  return *abs;
}

models::MovieList QueryMovieList(const media& store, const tb::Media& lib) {
  models::MovieList out;
  out.id = lib.ID;
  out.name = lib.Name;
  std::vector<models::MovieListItem> items;
  // A library without a folder lists as null rather than as a lone root entry.
  if (!lib.Path.empty()) {
    // The library folder itself comes first, named after its own last element.
    items.push_back({cover_of(store, lib.ID, lib.Path), root_path(lib.ID), lib::text::Base(lib.Path)});
    auto subs = folder_items<models::MovieListItem>(
        store, lib.ID, lib.Path, [](const std::string& name, std::string cover, std::string path) {
          return models::MovieListItem{std::move(cover), std::move(path), name};
        });
    items.insert(items.end(), std::make_move_iterator(subs.begin()), std::make_move_iterator(subs.end()));
  }
  out.movies = null_if_empty(std::move(items));
  return out;
}

models::TvList QueryTvList(const media& store, const tb::Media& lib) {
  models::TvList out;
  out.id = lib.ID;
  out.name = lib.Name;
  out.tvs = null_if_empty(folder_items<models::TvListItem>(
      store, lib.ID, lib.Path, [](const std::string& name, std::string cover, std::string path) {
        return models::TvListItem{std::move(cover), std::move(path), name};
      }));
  return out;
}

models::MangaList QueryMangaList(const media& store, const tb::Media& lib) {
  models::MangaList out;
  out.id = lib.ID;
  out.title = lib.Name;
  out.items = null_if_empty(folder_items<models::MangaListItem>(
      store, lib.ID, lib.Path, [](const std::string& name, std::string cover, std::string path) {
        return models::MangaListItem{std::move(cover), name, std::move(path)};
      }));
  return out;
}

models::MusicList QueryMusicList(const media& store, const tb::Media& lib) {
  models::MusicList out;
  out.id = lib.ID;
  out.name = lib.Name;
  std::vector<models::MusicListItem> items;
  if (!lib.Path.empty()) {
    std::string cover = cover_of(store, lib.ID, lib.Path);
    // Two fixed entries come before the sub-folders, both with the library's cover: kAllMusic with
    // an empty path, the name build_music_info gives to a walk of the whole library, and then the
    // library folder under its root path.
    items.push_back({cover, std::string(kAllMusic), ""});
    items.push_back({cover, lib::text::Base(lib.Path), root_path(lib.ID)});
    auto subs = folder_items<models::MusicListItem>(
        store, lib.ID, lib.Path, [](const std::string& name, std::string cover, std::string path) {
          return models::MusicListItem{std::move(cover), name, std::move(path)};
        });
    items.insert(items.end(), std::make_move_iterator(subs.begin()), std::make_move_iterator(subs.end()));
  }
  out.items = null_if_empty(std::move(items));
  return out;
}

models::MovieInfo build_movie_info(const media& store, const tb::Media& lib, const std::string& abs) {
  models::MovieInfo out;
  out.cover = cover_of(store, lib.ID, abs);
  // Null when the folder cannot be listed; the other fields are filled either way.
  out.movies = videos(store, lib.ID, abs);
  out.name = lib::text::Base(abs);
  out.title = lib.Name;
  return out;
}

models::TvInfo build_tv_info(const media& store, const tb::Media& lib, const std::string& abs) {
  models::TvInfo out;
  out.cover = cover_of(store, lib.ID, abs);
  out.name = lib::text::Base(abs);
  out.title = lib.Name;
  std::vector<models::SeasonList> seasons;
  // Videos lying in the show folder itself make the first season, titled with its name.
  if (auto direct = videos(store, lib.ID, abs); direct && !direct->empty()) {
    seasons.push_back({std::move(direct), out.name});
  }
  if (auto subs = file::ReadDir(abs)) {
    // Every ReadDir entry becomes a season, even one whose videos are null because it cannot be
    // listed.
    for (const auto& e : *subs) seasons.push_back({videos(store, lib.ID, e.AbsPATH), e.Name()});
  }
  out.seasons = null_if_empty(std::move(seasons));
  return out;
}

models::MangaInfo build_manga_info(const media& store, const tb::Media& lib, const std::string& abs) {
  models::MangaInfo out;
  out.cover = cover_of(store, lib.ID, abs);
  // items stays null when the folder cannot be listed.
  if (auto list = file::ReadDir(abs)) {
    std::vector<models::MangaItem> items;
    items.reserve(list->size());
    for (const auto& e : *list) items.push_back({e.Name(), media_path_of(store, lib.ID, e.AbsPATH)});
    out.items = std::move(items);  // [] for a manga without chapters: it could be listed
  }
  out.name = lib::text::Base(abs);
  out.title = lib.Name;
  return out;
}

models::List<std::string> build_manga_pages(const media& store, const tb::Media& lib, const std::string& abs) {
  auto list = file::ReadImage(abs);
  if (!list) return std::nullopt;
  std::vector<std::string> urls;
  urls.reserve(list->size());
  for (const auto& e : *list) {
    auto path = store.MediaPATH(lib.ID, e.AbsPATH);
    // A page whose media path cannot be made is left out rather than given an empty URL, and
    // sort_urls then orders the remaining URLs.
    if (path) urls.push_back(MediaDownloadURL(*path));
  }
  sort_urls(urls);
  return urls;
}

lib::Result<models::MusicInfo> build_music_info(const media& store, const tb::Media& lib,
                                                const std::optional<std::string>& abs) {
  std::vector<file::DirEntry> tracks;
  models::MusicInfo out;
  if (abs) {
    // With a folder given, only the tracks ReadMusic finds in that folder are returned, and its
    // error is returned as is.
    tracks = TRY(file::ReadMusic(*abs));
    out.name = lib::text::Base(*abs);
  } else {
    // With no folder, ReadMusicAll walks the whole library; any walk error fails the call, even
    // when entries were found.
    file::WalkResult walk = file::ReadMusicAll(lib.Path);
    if (walk.error) return lib::fail(*walk.error);
    tracks = std::move(walk.entries);
    out.name = std::string(kAllMusic);
  }
  std::vector<models::MusicItem> items;
  items.reserve(tracks.size());
  for (const auto& e : tracks) items.push_back(file_item<models::MusicItem>(store, lib.ID, e));
  out.musics = std::move(items);
  out.title = lib.Name;
  return out;
}

}  // namespace server::api
