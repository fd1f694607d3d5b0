// The library folders that the browse tests share: awkward names, hidden entries, links to
// files, folders and nothing, a folder named like a video, a sibling folder of a library.
#pragma once

#include <unistd.h>

#include <string>

#include "support/support.hpp"

namespace browsetest {

// Library ids and folders below the tree's root.
struct LibraryTree {
  static constexpr int64_t kMovies = 4, kOld = 2, kFilms2 = 6, kTv = 8, kManga = 5, kMusic = 7;
  std::string root;
  std::string films() const { return root + "/films"; }
  std::string old() const { return root + "/old"; }
  std::string films2() const { return root + "/films2"; }
  std::string shows() const { return root + "/shows"; }
  std::string comics() const { return root + "/comics"; }
  std::string music() const { return root + "/music"; }
};

// Small distinct contents, so a fetched file can be told from every other.
inline std::string content_of(const std::string& rel) { return "bytes of " + rel + "\n"; }

inline LibraryTree make_library_tree(const testsupport::TempDir& dir, const std::string& under = "lib") {
  LibraryTree t{dir.join(under)};
  auto put = [&](const std::string& rel) { dir.write(under + "/" + rel, content_of(rel)); };
  auto link = [&](const std::string& target, const std::string& rel) {
    std::string at = t.root + "/" + rel;
    if (::symlink(target.c_str(), at.c_str()) != 0) throw std::runtime_error("symlink " + at);
  };
  // movie 4
  for (const char* f : {"films/a.jpg", "films/.trash/x.jpg", "films/Alien/poster.jpg", "films/Alien/Clip 1.mp4",
                        "films/Alien/100%.mp4", "films/Alien/.mp4", "films/Alien/<b>.mp4", "films/Alien/A#B/in.mp4"}) {
    put(f);
  }
  dir.mkdir(under + "/films/Alien/x.mkv");
  dir.mkdir(under + "/films/empty");
  link("Alien/Clip 1.mp4", "films/lnfile");
  link("nowhere", "films/dangling");
  // movie 2 (empty) and movie 6, a sibling whose name extends the first library's
  dir.mkdir(under + "/old");
  put("films2/secret.mp4");
  // tv 8
  for (const char* f : {"shows/show/S01.mkv", "shows/show/Season 1/e1.mkv", "shows/show/Season 1/e2.mkv"}) put(f);
  dir.mkdir(under + "/shows/show/Extras");
  link("S01.mkv", "shows/show/ep.mkv");
  // manga 5
  for (const char* f : {"comics/Alpha/cover.jpg", "comics/Alpha/01/1.jpg", "comics/Alpha/01/2.png",
                        "comics/Alpha/01/10.jpg", "comics/Alpha/01/é.jpg", "comics/Alpha/01/notes.txt",
                        "comics/Alpha/.thumbs/t.jpg", "comics/Beta/01/p.png"}) {
    put(f);
  }
  dir.mkdir(under + "/comics/Alpha/02");
  dir.mkdir(under + "/comics/Empty");
  // music 7
  for (const char* f : {"music/a.mp3", "music/b.mp3", "music/Album/1.mp3", "music/.cache/c.jpg"}) put(f);
  dir.mkdir(under + "/music/Album A");
  return t;
}

// The answers the tree gives, as the JSON writer writes them: the same texts whether a
// test builds them directly or asks the running server.
namespace answers {

inline const std::string kFilmsList =
    R"({"id":4,"movies":[)"
    R"({"cover":"/mediaserver/4/a.jpg","path":"/4","title":"films"},)"
    R"({"cover":"/mediaserver/4/Alien/poster.jpg","path":"/4/Alien","title":"Alien"},)"
    R"({"path":"/4/dangling","title":"dangling"},)"
    R"({"path":"/4/empty","title":"empty"},)"
    R"({"path":"/4/lnfile","title":"lnfile"}],"name":"Films"})";
// An empty library still has its own item.
inline const std::string kOldList = R"({"id":2,"movies":[{"path":"/2","title":"old"}],"name":"Old"})";
inline const std::string kShowsList = R"({"id":8,"name":"Shows","tvs":[{"path":"/8/show","title":"show"}]})";
inline const std::string kComicsList =
    R"({"id":5,"items":[)"
    R"({"cover":"/mediaserver/5/Alpha/cover.jpg","name":"Alpha","path":"/5/Alpha"},)"
    R"({"cover":"/mediaserver/5/Beta/01/p.png","name":"Beta","path":"/5/Beta"},)"
    R"({"name":"Empty","path":"/5/Empty"}],"title":"Comics"})";
// The hidden .cache holds the library's only image, and the cover search goes there.
inline const std::string kMusicList =
    R"({"id":7,"items":[)"
    R"({"cover":"/mediaserver/7/.cache/c.jpg","name":"全部音乐"},)"
    R"({"cover":"/mediaserver/7/.cache/c.jpg","name":"music","path":"/7"},)"
    R"({"name":"Album","path":"/7/Album"},)"
    R"({"name":"Album A","path":"/7/Album A"}],"musics":null,"name":"Music"})";

inline const std::string kAlienInfo =
    R"({"cover":"/mediaserver/4/Alien/poster.jpg","movies":[)"
    R"({"path":"/4/Alien/.mp4","url":"/mediaserver/4/Alien/.mp4"},)"
    R"({"name":"100%","path":"/4/Alien/100%.mp4","url":"/mediaserver/4/Alien/100%25.mp4"},)"
    R"({"name":"\u003cb\u003e","path":"/4/Alien/\u003cb\u003e.mp4","url":"/mediaserver/4/Alien/%3Cb%3E.mp4"},)"
    R"({"name":"Clip 1","path":"/4/Alien/Clip 1.mp4","url":"/mediaserver/4/Alien/Clip%201.mp4"},)"
    R"({"name":"x","path":"/4/Alien/x.mkv","url":"/mediaserver/4/Alien/x.mkv"}],)"
    R"("name":"Alien","subtitles":null,"title":"Films"})";
// ep.mkv, a link to a file, is an episode of the first season and a season that cannot be listed.
inline const std::string kShowInfo =
    R"({"name":"show","seasons":[)"
    R"({"items":[{"name":"S01","path":"/8/show/S01.mkv","url":"/mediaserver/8/show/S01.mkv"},)"
    R"({"name":"ep","path":"/8/show/ep.mkv","url":"/mediaserver/8/show/ep.mkv"}],"title":"show"},)"
    R"({"items":[],"title":"Extras"},)"
    R"({"items":[{"name":"e1","path":"/8/show/Season 1/e1.mkv","url":"/mediaserver/8/show/Season%201/e1.mkv"},)"
    R"({"name":"e2","path":"/8/show/Season 1/e2.mkv","url":"/mediaserver/8/show/Season%201/e2.mkv"}],)"
    R"("title":"Season 1"},)"
    R"({"items":null,"title":"ep.mkv"}],"title":"Shows"})";
inline const std::string kAlphaInfo =
    R"({"cover":"/mediaserver/5/Alpha/cover.jpg","items":[)"
    R"({"name":"01","path":"/5/Alpha/01"},{"name":"02","path":"/5/Alpha/02"}],)"
    R"("name":"Alpha","title":"Comics"})";
inline const std::string kEmptyMangaInfo = R"({"items":[],"name":"Empty","title":"Comics"})";
// By the bytes of the encoded URLs: é (%C3%A9) first, 10 before 2.
inline const std::string kAlphaPages =
    R"(["/mediaserver/5/Alpha/01/%C3%A9.jpg","/mediaserver/5/Alpha/01/1.jpg",)"
    R"("/mediaserver/5/Alpha/01/10.jpg","/mediaserver/5/Alpha/01/2.png"])";
inline const std::string kAllMusic =
    R"({"musics":[{"name":"1","path":"/7/Album/1.mp3","url":"/mediaserver/7/Album/1.mp3"},)"
    R"({"name":"a","path":"/7/a.mp3","url":"/mediaserver/7/a.mp3"},)"
    R"({"name":"b","path":"/7/b.mp3","url":"/mediaserver/7/b.mp3"}],"name":"全部音乐","title":"Music"})";
inline const std::string kAlbumMusic =
    R"({"musics":[{"name":"1","path":"/7/Album/1.mp3","url":"/mediaserver/7/Album/1.mp3"}],)"
    R"("name":"Album","title":"Music"})";
inline const std::string kAlbumAMusic = R"({"musics":[],"name":"Album A","title":"Music"})";

}  // namespace answers

}  // namespace browsetest
