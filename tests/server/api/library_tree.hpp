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

}  // namespace browsetest
