// The folder answers of the movie, TV, manga and music routes, built straight from the
// library folders. Nothing here fails for a folder that cannot be read: its list is null.
// Only the music answers pass listing errors on, as those routes answer them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data/library_db/library_db.hpp"
#include "lib/error/error.hpp"
#include "models/browse.hpp"
#include "models/music.hpp"
#include "service/storage/stores.hpp"

namespace server::api {

using service::storage::media;

// The name of the item that stands for all of a music library's tracks.
inline constexpr std::string_view kAllMusic = "全部音乐";

// The URL of a folder's cover: its first image by the rules of ReadCover, that
// image's media path, its play URL. Every step may fail; callers then leave cover out.
lib::Result<std::string> getMediaCoverURL(const media& store, int64_t id, const std::string& folder);
lib::Result<std::string> getMediaCoverURL(int64_t id, const std::string& folder);

// The absolute folder that a media path names inside library lib: the store's texts for a
// text that is no media path or names an unknown library; "not found" for a path holding a
// NUL byte, naming another library, or leaving the library's folder.
lib::Result<std::string> library_folder(const media& store, const data::library_db::Media& lib, std::string_view media_path);

// One library's entry of the list answers.
models::MovieList QueryMovieList(const media& store, const data::library_db::Media& lib);
models::TvList QueryTvList(const media& store, const data::library_db::Media& lib);
models::MangaList QueryMangaList(const media& store, const data::library_db::Media& lib);
models::MusicList QueryMusicList(const media& store, const data::library_db::Media& lib);

// The contents of one folder (abs, inside the library) of the folder routes.
models::MovieInfo build_movie_info(const media& store, const data::library_db::Media& lib, const std::string& abs);
models::TvInfo build_tv_info(const media& store, const data::library_db::Media& lib, const std::string& abs);
models::MangaInfo build_manga_info(const media& store, const data::library_db::Media& lib, const std::string& abs);
// The page URLs of a chapter in reading order; null when the folder cannot be listed.
models::List<std::string> build_manga_pages(const media& store, const data::library_db::Media& lib, const std::string& abs);
// The tracks of one folder, or of the whole library when abs is absent (a walk). A listing
// or walk error is the answer, without the tracks found before it.
lib::Result<models::MusicInfo> build_music_info(const media& store, const data::library_db::Media& lib,
                                                const std::optional<std::string>& abs);

}  // namespace server::api
