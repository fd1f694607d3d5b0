// Libraries that link into the server's own folders: nothing there is listed or opened,
// through any number of links; links to other places keep working.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "pkgs/file/file.hpp"
#include "support/support.hpp"

using namespace pkgs::file;
using testsupport::TempDir;

namespace {

std::vector<std::string> names(const std::vector<DirEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.Name());
  return out;
}

void link(const std::string& target, const std::string& at) {
  ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
}

// A household: the server's folders under srv/, a library beside them with links into them
// and to a folder on another disk, and that other disk.
struct World {
  TempDir dir;
  std::string store, tmp, lib, other;
  World() {
    store = dir.join("srv/store");
    tmp = dir.join("srv/tmp");
    lib = dir.join("lib");
    other = dir.join("other");
    dir.write("srv/store/db/db.db", "SQLite format 3");
    dir.write("srv/tmp/logs/apps.log", "{\"msg\":\"log\"}\n");
    dir.write("srv/notes.mp4", "beside the store");
    dir.write("other/film.mp4", "a film on another disk");
    dir.write("lib/own.mp4", "the library's own");
    link(store + "/db/db.db", lib + "/db.mp4");
    link(tmp + "/logs/apps.log", lib + "/log.mp4");
    link(dir.join("srv"), lib + "/up");                // a folder above the store
    link(lib + "/db.mp4", lib + "/twice.mp4");           // a link to a link into the store
    link(store + "/db", lib + "/dbdir");                 // a folder inside the store
    link(other, lib + "/disk");                          // another disk
    link(other + "/film.mp4", lib + "/film.mp4");
    link("nowhere", lib + "/dangling.mp4");
    SetServerFolders({store, tmp});
  }
  ~World() { SetServerFolders({}); }
};

}  // namespace

TEST(ServerFolders, RealPathsThroughAnyNumberOfLinks) {
  World w;
  struct Row {
    std::string path;
    bool inside;
  };
  const Row rows[] = {
      {w.store, true},
      {w.store + "/db/db.db", true},
      {w.tmp + "/logs/apps.log", true},
      {w.lib + "/db.mp4", true},
      {w.lib + "/twice.mp4", true},
      {w.lib + "/log.mp4", true},
      {w.lib + "/dbdir", true},
      {w.lib + "/up/store/db/db.db", true},
      {w.lib + "/up/tmp", true},
      {w.lib + "/up/../lib/db.mp4", true},
      {w.lib + "/up", false},
      {w.lib + "/up/notes.mp4", false},
      {w.lib + "/own.mp4", false},
      {w.lib + "/film.mp4", false},
      {w.lib + "/disk/film.mp4", false},
      {w.lib + "/dangling.mp4", false},
      {w.dir.join("srv/storehouse"), false},  // a name that only begins like the store's
  };
  for (const auto& r : rows) {
    EXPECT_EQ(InServerFolders(r.path), r.inside) << r.path;
    int fd = ::open(r.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      EXPECT_EQ(InServerFolders(fd), r.inside) << r.path << " (opened)";
      ::close(fd);
    }
  }
}

TEST(ServerFolders, ListingsSkipThemAndRefuseToListThem) {
  World w;
  auto top = Read(w.lib, [](std::string_view) { return true; });
  ASSERT_TRUE(top);
  EXPECT_EQ(names(*top), (std::vector<std::string>{"dangling.mp4", "disk", "film.mp4", "own.mp4", "up"}));
  auto videos = ReadVideo(w.lib);
  ASSERT_TRUE(videos);
  EXPECT_EQ(names(*videos), (std::vector<std::string>{"dangling.mp4", "film.mp4", "own.mp4"}));
  auto dirs = ReadDir(w.lib);
  ASSERT_TRUE(dirs);
  EXPECT_EQ(names(*dirs), (std::vector<std::string>{"dangling.mp4", "disk", "film.mp4", "up"}));
  // The folder above the store lists without the store and the temporary folder.
  auto up = ReadDir(w.lib + "/up");
  ASSERT_TRUE(up);
  EXPECT_EQ(names(*up), std::vector<std::string>{});
  auto up_videos = ReadVideo(w.lib + "/up");
  ASSERT_TRUE(up_videos);
  EXPECT_EQ(names(*up_videos), std::vector<std::string>{"notes.mp4"});
  for (const std::string& inside : {w.lib + "/dbdir", w.lib + "/up/store", w.lib + "/up/tmp/logs", w.store}) {
    auto refused = Read(inside, [](std::string_view) { return true; });
    ASSERT_FALSE(refused) << inside;
    EXPECT_EQ(refused.error().msg, "open " + inside + ": permission denied");
  }
  // A walk and a cover search do not enter them either.
  WalkResult walk = ReadAll(w.lib, [](std::string_view p) { return p.ends_with(".mp4"); });
  EXPECT_FALSE(walk.error) << walk.error->msg;
  std::vector<std::string> walked;
  for (const auto& e : walk.entries) walked.push_back(e.RelativePATH);
  EXPECT_EQ(walked, (std::vector<std::string>{"dangling.mp4", "film.mp4", "own.mp4"}));
  w.dir.write("srv/store/cover.jpg", "an image in the store");
  EXPECT_FALSE(ReadCover(w.lib + "/up"));
  // Other disks keep working.
  auto disk = ReadVideo(w.lib + "/disk");
  ASSERT_TRUE(disk);
  EXPECT_EQ(names(*disk), std::vector<std::string>{"film.mp4"});
}

TEST(ServerFolders, OpenRegularRefusesWhatLiesThere) {
  World w;
  for (const std::string& inside : {w.lib + "/db.mp4", w.lib + "/twice.mp4", w.lib + "/log.mp4",
                                    w.lib + "/up/store/db/db.db"}) {
    auto f = OpenRegular(inside, 1 << 20);
    ASSERT_FALSE(f) << inside;
    EXPECT_EQ(f.error().msg, "open " + inside + ": permission denied");
  }
  auto film = OpenRegular(w.lib + "/film.mp4", 1 << 20);
  ASSERT_TRUE(film);
  EXPECT_EQ(*film->ReadAll(), "a film on another disk");
}

TEST(ServerFolders, RemovalsStillReachThem) {
  // The server's own clean-up lists its temporary folder as ever.
  World w;
  w.dir.write("srv/tmp/transcodes/old/0.ts", "segment");
  ASSERT_TRUE(RemoveEntries(w.tmp + "/transcodes", [](std::string_view) { return true; }));
  EXPECT_FALSE(IsExist(w.tmp + "/transcodes/old"));
}

TEST(ServerFolders, TheServersOwnListingSeesThem) {
  World w;
  auto srv = ReadServerDir(w.dir.join("srv"));
  ASSERT_TRUE(srv);
  EXPECT_EQ(names(*srv), (std::vector<std::string>{"store", "tmp"}));
  auto links = ReadServerFolder(w.lib, IsVideo);
  ASSERT_TRUE(links);
  EXPECT_EQ(names(*links),
            (std::vector<std::string>{"dangling.mp4", "db.mp4", "film.mp4", "log.mp4", "own.mp4", "twice.mp4"}));
}

TEST(ServerFolders, NothingIsInsideUntilTheyAreSet) {
  World w;
  SetServerFolders({});
  EXPECT_FALSE(InServerFolders(w.lib + "/db.mp4"));
  EXPECT_TRUE(OpenRegular(w.lib + "/db.mp4", 1 << 20));
}
