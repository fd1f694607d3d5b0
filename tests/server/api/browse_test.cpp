/*
 * Exercises the browse API over a temporary library tree. It covers the per-type list queries, the
 * folder builders for movies, shows, manga and music, and library_folder, which maps a media path
 * to a folder inside its library. The fixture registers six libraries in a media store and keeps a
 * copy of each by ID, and results are compared as JSON text against expected answers. Missing
 * folders give null lists and empty folders give empty lists. Media paths that leave a library or
 * name another library give not found.
 */
#include <gtest/gtest.h>

#include "lib/json/json.hpp"
#include "server/api/browse.hpp"
#include "server/api/library_tree.hpp"

namespace api = server::api;
namespace tb = data::library_db;
using browsetest::LibraryTree;
namespace answers = browsetest::answers;

namespace {

class Browse : public ::testing::Test {
 protected:
  // The IDs matter because media paths and URLs start with the library ID, and the expected
  // answers name these IDs.
  void SetUp() override {
    tree = browsetest::make_library_tree(dir);
    store = service::storage::NewMedia();
    add(LibraryTree::kMovies, "Films", "movie", tree.films());
    add(LibraryTree::kOld, "Old", "movie", tree.old());
    add(LibraryTree::kFilms2, "Other", "movie", tree.films2());
    add(LibraryTree::kTv, "Shows", "tv", tree.shows() + "/");  // stored with a trailing slash
    add(LibraryTree::kManga, "Comics", "manga", tree.comics());
    add(LibraryTree::kMusic, "Music", "music", tree.music());
  }

  // The same record goes into the store and into libs, so a test that passes libs[id] passes what
  // the store holds.
  void add(int64_t id, std::string name, std::string type, std::string path) {
    tb::Media m{.ID = id, .Name = std::move(name), .Type = std::move(type), .Path = std::move(path)};
    store->Add(m);
    libs[id] = m;
  }

  template <class T>
  static std::string json(const T& v) {
    return lib::json::to_json(v);
  }

  // Returns the absolute folder on success, or "error: " plus the message, so successes and
  // failures fit in one table.
  std::string folder(int64_t id, const std::string& media_path) {
    auto abs = api::library_folder(*store, libs[id], media_path);
    return abs ? *abs : "error: " + abs.error().msg;
  }

  testsupport::TempDir dir;
  LibraryTree tree;
  std::shared_ptr<service::storage::media> store;
  std::map<int64_t, tb::Media> libs;
};

TEST_F(Browse, LibraryListsStartWithTheLibraryFolderWhereTheTypeSaysSo) {
  EXPECT_EQ(json(api::QueryMovieList(*store, libs[4])), answers::kFilmsList);
  EXPECT_EQ(json(api::QueryMovieList(*store, libs[2])), answers::kOldList);
  // A library without a folder has no item of its own.
  tb::Media nowhere{.ID = 4, .Name = "Films"};
  // Only the ID and name are set, so the list is null.
  EXPECT_EQ(json(api::QueryMovieList(*store, nowhere)), R"({"id":4,"movies":null,"name":"Films"})");

  EXPECT_EQ(json(api::QueryTvList(*store, libs[8])), answers::kShowsList);
  // No sub-folder, or a folder that cannot be listed: null, and no item for the folder.
  EXPECT_EQ(json(api::QueryTvList(*store, libs[2])), R"({"id":2,"name":"Old","tvs":null})");

  EXPECT_EQ(json(api::QueryMangaList(*store, libs[5])), answers::kComicsList);
  EXPECT_EQ(json(api::QueryMusicList(*store, libs[7])), answers::kMusicList);
}

TEST_F(Browse, MovieFoldersListTheirVideosWithPlayURLs) {
  EXPECT_EQ(json(api::build_movie_info(*store, libs[4], tree.films() + "/Alien")), answers::kAlienInfo);
  EXPECT_EQ(json(api::build_movie_info(*store, libs[4], tree.films() + "/empty")),
            R"({"movies":[],"name":"empty","subtitles":null,"title":"Films"})");
  EXPECT_EQ(json(api::build_movie_info(*store, libs[4], tree.films() + "/nope")),
            R"({"movies":null,"name":"nope","subtitles":null,"title":"Films"})");
}

TEST_F(Browse, NamesThatAreNotUTF8KeepTheirBytesInTheURL) {
  // The file name is two bytes that are not valid UTF-8.
  dir.write("lib/films/Bytes/\xff\xfe.mp4", "x");
  // The writer shows each bad byte as U+FFFD; only the URL still names the file.
  EXPECT_EQ(json(api::build_movie_info(*store, libs[4], tree.films() + "/Bytes")),
            R"({"movies":[{"name":"\ufffd\ufffd","path":"/4/Bytes/\ufffd\ufffd.mp4",)"
            R"("url":"/mediaserver/4/Bytes/%FF%FE.mp4"}],"name":"Bytes","subtitles":null,"title":"Films"})");
}

TEST_F(Browse, ShowsMakeSeasonsOfTheirOwnVideosAndEverySubFolder) {
  EXPECT_EQ(json(api::build_tv_info(*store, libs[8], tree.shows() + "/show")), answers::kShowInfo);
  EXPECT_EQ(json(api::build_tv_info(*store, libs[8], tree.shows() + "/show/Extras")),
            R"({"name":"Extras","seasons":null,"title":"Shows"})");
}

TEST_F(Browse, MangaChaptersAndPagesInReadingOrder) {
  EXPECT_EQ(json(api::build_manga_info(*store, libs[5], tree.comics() + "/Alpha")), answers::kAlphaInfo);
  EXPECT_EQ(json(api::build_manga_info(*store, libs[5], tree.comics() + "/Empty")), answers::kEmptyMangaInfo);
  EXPECT_EQ(json(api::build_manga_info(*store, libs[5], tree.comics() + "/nope")),
            R"({"items":null,"name":"nope","title":"Comics"})");

  EXPECT_EQ(json(api::build_manga_pages(*store, libs[5], tree.comics() + "/Alpha/01")), answers::kAlphaPages);
  EXPECT_EQ(json(api::build_manga_pages(*store, libs[5], tree.comics() + "/Alpha/02")), "[]");
  EXPECT_EQ(json(api::build_manga_pages(*store, libs[5], tree.comics() + "/nope")), "null");
}

TEST_F(Browse, MusicFoldersAndWholeLibraries) {
  // nullopt asks for the whole library, walked from its root; otherwise the relative path is made
  // absolute under the music folder.
  auto info = [&](std::optional<std::string> rel) {
    std::optional<std::string> abs;
    if (rel) abs = tree.music() + *rel;
    auto r = api::build_music_info(*store, libs[7], abs);
    return r ? json(*r) : "error: " + r.error().msg;
  };
  EXPECT_EQ(info(std::nullopt), answers::kAllMusic);
  EXPECT_EQ(info("/Album"), answers::kAlbumMusic);
  EXPECT_EQ(info("/Album A"), answers::kAlbumAMusic);
  // A missing folder, or a file where a folder is expected, gives an error naming the failing
  // operation and the path.
  EXPECT_EQ(info("/nope"), "error: open " + tree.music() + "/nope: no such file or directory");
  EXPECT_EQ(info("/a.mp3"), "error: readdirent " + tree.music() + "/a.mp3: not a directory");
  tb::Media gone = libs[7];
  // When the library root itself is missing, the whole-library walk fails at lstat of that root.
  gone.Path = tree.root + "/no-music";
  auto walk = api::build_music_info(*store, gone, std::nullopt);
  ASSERT_FALSE(walk);
  EXPECT_EQ(walk.error().msg, "lstat " + gone.Path + ": no such file or directory");
}

TEST_F(Browse, FolderPathsStayInsideTheirLibrary) {
  const std::string films = tree.films();
  struct Row {
    int64_t lib;
    std::string media_path, want;
  };
  // "/+4" and "/04" parse to library 4, and ".." is resolved before the containment check. As a
  // result, films2, whose name extends "films", is not taken as inside the library, and an
  // embedded NUL gives not found.
  const Row rows[] = {
      {4, "/4/Alien", films + "/Alien"},
      {4, "/+4/Alien", films + "/Alien"},
      {4, "/04/Alien/", films + "/Alien"},
      {4, "/4", films},
      {4, "/4/Alien/../empty", films + "/empty"},
      {4, "", "error: path is no media path"},
      {4, "Alien", "error: path is no media path"},
      {4, "/x/a", "error: strconv.ParseInt: parsing \"x\": invalid syntax"},
      {4, "/9/a", "error: not found"},          // an unknown library
      {4, "/6/secret.mp4", "error: not found"},  // another library, visible or not
      {4, "/4/../films2", "error: not found"},   // a sibling whose name extends the folder's
      {4, "/4/../../etc", "error: not found"},
      {4, std::string("/4/Alien\0/x", 11), "error: not found"},
      {8, "/8/show", tree.shows() + "/show"},    // a library folder stored with a trailing "/"
      {8, "/8/../shows2", "error: not found"},
      // A library whose folder is the working folder itself.
      {10, "/10/Alien", "Alien"},
      {10, "/10", "."},
      {10, "/10/../films", "error: not found"},
  };
  // Library 10 is added only for this test, with the working folder as its path. Its results are
  // therefore relative, and "/10" yields ".".
  add(10, "Here", "movie", ".");
  for (const auto& r : rows) EXPECT_EQ(folder(r.lib, r.media_path), r.want) << r.media_path;
}

}  // namespace
