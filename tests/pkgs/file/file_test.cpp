/*
 * Tests listing, walking, cover search, folder creation, existence checks and removal in
 * pkgs::file against real temporary trees. Listings are compared with ls and find run under the C
 * locale, so the expected order is plain byte order. Each entry exposes Name, RelativePATH and
 * AbsPATH. Failures carry the system's error text after the failing call and path. Symbolic links
 * are listed as links and never entered, except where existence checks follow them.
 */
#include "pkgs/file/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "lib/text/path.hpp"
#include "support/support.hpp"

using namespace pkgs::file;
using testsupport::TempDir;

namespace {

// Keeps only the entry names, so whole listings can be compared in order.
std::vector<std::string> names(const std::vector<DirEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.Name());
  return out;
}

// Splits command output at newlines; the final newline leaves no empty trailing element.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A filter that accepts every name or path it is offered.
bool always(std::string_view) { return true; }

// A library folder with the cases that listings must get right.
struct Library {
  // root is declared after dir, so it is initialised from a TempDir that already exists.
  TempDir dir;
  std::string root = dir.join("lib");

  // The tree mixes upper and lower case, numeric names, a non-UTF-8 name, a hidden folder, a
  // folder named like a video, and links to a file, a folder and nothing. link_file points at
  // "B.jpg", a 5-byte target text.
  Library() {
    dir.write("lib/B.jpg", "b");
    dir.write("lib/a.jpg", "a");
    dir.write("lib/Z.mkv", "z");
    dir.write("lib/10.mkv", "");
    dir.write("lib/9.mkv", "");
    dir.write("lib/caf\xe9.mkv", "");  // a Latin-1 name, not UTF-8
    dir.write("lib/\xc3\xa9.mkv", "");
    dir.write("lib/x/readme.txt", "");
    dir.write("lib/x/deep/notes.txt", "");
    dir.write("lib/y/p.png", "");
    dir.write("lib/.cache/c.jpg", "");
    dir.mkdir("lib/extras.mp4");
    EXPECT_EQ(::symlink("B.jpg", (root + "/link_file").c_str()), 0);
    EXPECT_EQ(::symlink("missing", (root + "/link_none").c_str()), 0);
    EXPECT_EQ(::symlink("y", (root + "/link_dir").c_str()), 0);
  }
};

// ls -1A prints one name per line, including dot-names but not . and .., sorted by bytes under
// LC_ALL=C. Passing dir as $0 keeps odd bytes in the path out of the shell's parsing.
std::string c_ls(const std::string& dir) {
  auto r = testsupport::run({"sh", "-c", "LC_ALL=C ls -1A \"$0\"", dir});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

}  // namespace

// Only the lowercased extension of the last path element matters, so a trailing slash or a folder
// like "dir.mkv/file" gives none. Lowercasing follows Unicode, so KELVIN SIGN becomes k. vtt, aiff
// and tiff fall outside their kinds while webvtt, aif and jpeg are inside.
TEST(Kinds, ByExtensionOnly) {
  struct Row {
    const char* path;
    bool image, music, video, subtitle;
    const char* ext;
  };
  const Row rows[] = {
      {"Movie.MKV", false, false, true, false, "mkv"},
      {"a/B.MP4", false, false, true, false, "mp4"},
      {".mp4", false, false, true, false, "mp4"},
      {"sub.vtt", false, false, false, false, "vtt"},
      {"sub.webvtt", false, false, false, true, "webvtt"},
      {"song.aiff", false, false, false, false, "aiff"},
      {"song.aif", false, true, false, false, "aif"},
      {"cover.JPEG", true, false, false, false, "jpeg"},
      {"scan.tiff", false, false, false, false, "tiff"},
      {"README", false, false, false, false, ""},
      {"a.", false, false, false, false, ""},
      {"a/b.mp4/", false, false, false, false, ""},
      {"dir.mkv/file", false, false, false, false, ""},
      {"list.M3U8", false, false, true, false, "m3u8"},
      {"x.m\xe2\x84\xaav", false, false, true, false, "mkv"},  // KELVIN SIGN lower-cases to k
      {"x.AV\xc4\xb0", false, false, true, false, "avi"},    // so does U+0130 to i
  };
  for (const auto& r : rows) {
    EXPECT_EQ(IsImage(r.path), r.image) << r.path;
    EXPECT_EQ(IsMusic(r.path), r.music) << r.path;
    EXPECT_EQ(IsVideo(r.path), r.video) << r.path;
    EXPECT_EQ(IsSubtitle(r.path), r.subtitle) << r.path;
    EXPECT_EQ(ExtLower(r.path), r.ext) << r.path;
  }
}

// RemoveExt works on the last element: trailing slashes go first, so "/a/b/" gives "b", while
// ".nfo" loses everything and "///" keeps one slash.
TEST(Kinds, RemoveExtAndHidden) {
  const std::pair<const char*, const char*> rows[] = {
      {"show.s01.mkv", "show.s01"}, {".nfo", ""}, {"/a/b/", "b"}, {"", ""},
      {"///", "/"},                 {"noext", "noext"}, {"dir.d/x", "x"}, {"a.b/c.mp4", "c"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(RemoveExt(in), want) << in;
  EXPECT_EQ(DirEntry("Film.2020.mkv", S_IFREG, "", "").Filename(), "Film.2020");
  EXPECT_FALSE(IsHidden(""));
  EXPECT_TRUE(IsHidden(".cache"));
  EXPECT_FALSE(IsHidden("a.b"));
}

// Byte order puts upper case before lower case and "10.mkv" before "9.mkv", and the Latin-1 é
// (0xE9) after "extras" but before the UTF-8 é (0xC3). The filter sees only the name, so the
// folder extras.mp4 passes IsVideo.
TEST(Listing, ReadKeepsByteOrderAndFiltersOnName) {
  Library lib;
  auto all = Read(lib.root, always);
  ASSERT_TRUE(all.has_value()) << all.error().msg;
  EXPECT_EQ(names(*all), lines(c_ls(lib.root)));

  auto videos = Read(lib.root, IsVideo);
  ASSERT_TRUE(videos.has_value());
  EXPECT_EQ(names(*videos), (std::vector<std::string>{"10.mkv", "9.mkv", "Z.mkv", "caf\xe9.mkv", "extras.mp4",
                                                      "\xc3\xa9.mkv"}));
  // Index 4 is extras.mp4 in the list just checked; its absolute path is the root joined with its
  // name.
  const DirEntry& folder = (*videos)[4];
  EXPECT_TRUE(folder.IsDir());
  EXPECT_EQ(folder.RelativePATH, "extras.mp4");
  EXPECT_EQ(folder.AbsPATH, lib.root + "/extras.mp4");

  // Hidden names are offered to the filter like any other.
  auto images = ReadImage(lib.root);
  ASSERT_TRUE(images.has_value());
  EXPECT_EQ(names(*images), (std::vector<std::string>{"B.jpg", "a.jpg"}));
}

// Entry types come from the link itself, so even link_dir is a link and not a folder.
TEST(Listing, EntryTypesAreNotFollowed) {
  Library lib;
  auto all = Read(lib.root, [](std::string_view n) { return n.starts_with("link_"); });
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 3u);
  for (const auto& e : *all) {
    EXPECT_TRUE(e.IsSymlink()) << e.Name();
    EXPECT_FALSE(e.IsDir()) << e.Name();
  }
  // A link's information is its own, not its target's.
  auto info = (*all)[1].Info();  // link_file -> B.jpg
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(S_ISLNK(info->mode));
  EXPECT_EQ(info->size, 5);  // the length of "B.jpg"
}

// ReadDir keeps real folders and every link, whether its target is a folder, a file or missing.
TEST(Listing, ReadDirKeepsFoldersAndLinksOfAnyKind) {
  Library lib;
  auto dirs = ReadDir(lib.root);
  ASSERT_TRUE(dirs.has_value());
  EXPECT_EQ(names(*dirs),
            (std::vector<std::string>{"extras.mp4", "link_dir", "link_file", "link_none", "x", "y"}));
}

// A failed open reports "open <path>". A path that opens but is a file fails later as
// "readdirent". A path holding a NUL byte gives "invalid argument", and its expected string is
// built with an explicit length so the NUL survives. Read and ReadDir give the same text.
TEST(Listing, FailuresCarryTheSystemText) {
  TempDir d;
  const std::string file = d.write("plain.txt", "x");
  struct Row {
    std::string path;
    std::string want;
  };
  const Row rows[] = {
      {d.join("missing"), "open " + d.join("missing") + ": no such file or directory"},
      {file, "readdirent " + file + ": not a directory"},
      {std::string("a\0b", 3), std::string("open a\0b: invalid argument", 26)},
  };
  for (const auto& r : rows) {
    auto got = Read(r.path, always);
    ASSERT_FALSE(got.has_value()) << r.path;
    EXPECT_EQ(got.error().msg, r.want);
    auto dirs = ReadDir(r.path);
    ASSERT_FALSE(dirs.has_value());
    EXPECT_EQ(dirs.error().msg, r.want);
  }
  EXPECT_TRUE(Read(d.join("missing"), always).error().is(lib::ErrKind::NotExist));
}

// The walk lists the root as "." first and then each folder before its contents, siblings in byte
// order. find prints the same set, and splitting each line on "/" and sorting the parts as vectors
// gives that same pre-order.
TEST(Walk, PreOrderInByteOrderLikeFind) {
  Library lib;
  auto walk = ReadAll(lib.root, always);
  ASSERT_FALSE(walk.error) << walk.error->msg;

  // find lists the same paths; sorting them element by element gives the pre-order walk.
  auto r = testsupport::run({"sh", "-c", "cd \"$0\" && LC_ALL=C find .", lib.root});
  ASSERT_EQ(r.status, 0);
  std::vector<std::vector<std::string>> expected;
  for (const auto& l : lines(r.out)) {
    std::vector<std::string> parts;
    std::istringstream in(l);
    for (std::string p; std::getline(in, p, '/');) parts.push_back(p);
    expected.push_back(parts);
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(walk.entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    std::string rel;
    // k starts at 1 to drop find's leading "." part before rebuilding the relative path.
    for (size_t k = 1; k < expected[i].size(); ++k) rel += (k > 1 ? "/" : "") + expected[i][k];
    if (rel.empty()) rel = ".";
    EXPECT_EQ(walk.entries[i].RelativePATH, rel);
    EXPECT_EQ(walk.entries[i].AbsPATH, rel == "." ? lib.root : lib.root + "/" + rel);
  }
  // Links are listed, not entered.
  for (const auto& e : walk.entries) EXPECT_FALSE(e.AbsPATH.starts_with(lib.root + "/link_dir/")) << e.AbsPATH;
}

// The filter sees full paths, so cover.jpg is dropped while the root itself passes because its own
// path ends in ".mp3". The root keeps its spelling, but children are cleaned, so "/./album.mp3"
// becomes "/album.mp3/01.mp3".
TEST(Walk, RootCasesAndFilterOnFullPath) {
  TempDir d;
  d.write("album.mp3/01.mp3", "");
  d.write("album.mp3/cover.jpg", "");
  ASSERT_EQ(::symlink("album.mp3", d.join("link").c_str()), 0);

  // The root is offered first, as given; children are joined and cleaned.
  auto music = ReadMusicAll(d.path() + "/./album.mp3");
  ASSERT_FALSE(music.error);
  ASSERT_EQ(music.entries.size(), 2u);
  EXPECT_EQ(music.entries[0].AbsPATH, d.path() + "/./album.mp3");
  EXPECT_EQ(music.entries[0].RelativePATH, ".");
  EXPECT_TRUE(music.entries[0].IsDir());
  EXPECT_EQ(music.entries[1].AbsPATH, d.path() + "/album.mp3/01.mp3");
  EXPECT_EQ(music.entries[1].RelativePATH, "01.mp3");

  // With a trailing slash the root has no extension, so the filter drops it.
  auto slashed = ReadMusicAll(d.path() + "/album.mp3/");
  ASSERT_EQ(slashed.entries.size(), 1u);
  EXPECT_EQ(slashed.entries[0].AbsPATH, d.path() + "/album.mp3/01.mp3");

  // A root that is itself a link comes back as one link entry and is not entered.
  auto linked = ReadAll(d.join("link"), always);
  ASSERT_FALSE(linked.error);
  ASSERT_EQ(linked.entries.size(), 1u);
  EXPECT_TRUE(linked.entries[0].IsSymlink());

  // A missing root fails at lstat and returns no entries.
  auto missing = ReadAll(d.join("none"), always);
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->msg, "lstat " + d.join("none") + ": no such file or directory");
  EXPECT_TRUE(missing.entries.empty());
}

TEST(Walk, FirstFailureEndsTheWalkWithWhatWasFound) {
  // A folder whose path is too long to open ends the walk whoever runs the test.
  TempDir d;
  d.write("w/a.txt", "");
  d.write("w/z.txt", "");
  const std::string elem(200, 'd');
  // Each level is made and opened relative to the previous descriptor, so no call here ever uses
  // the full path. That path reaches about 25 × 201 bytes, too long for the walk's open by path.
  int fd = ::open(d.join("w").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string deep = d.join("w");
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(::mkdirat(fd, elem.c_str(), 0755), 0);
    int next = ::openat(fd, elem.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    deep += "/" + elem;
  }
  ::close(fd);

  // Every path the filter sees is recorded; since it accepts all, entries and offered must match
  // one for one.
  std::vector<std::string> offered;
  auto walk = ReadAll(d.join("w"), [&](std::string_view p) {
    offered.emplace_back(p);
    return true;
  });
  ASSERT_TRUE(walk.error);
  EXPECT_NE(walk.error->msg.find(": file name too long"), std::string::npos) << walk.error->msg;
  EXPECT_TRUE(walk.error->msg.starts_with("open " + d.join("w") + "/" + elem)) << walk.error->msg;
  // The unlistable folder was offered before its listing failed; z.txt was never reached.
  EXPECT_EQ(walk.entries.size(), offered.size());
  EXPECT_EQ(walk.entries[1].Name(), "a.txt");
  // Entry 0 is the root and a.txt sorts before the long folder, which is the last entry because
  // listing it failed. That failure stops the walk before z.txt.
  EXPECT_EQ(walk.entries.back().Name(), elem);
  EXPECT_TRUE(std::none_of(offered.begin(), offered.end(), [](auto& p) { return p.ends_with("z.txt"); }));

  // RemoveAll must still clear the tree that the walk could not open.
  ASSERT_TRUE(RemoveAll(d.join("w")).has_value());
  EXPECT_FALSE(testsupport::exists(d.join("w")));
}

// A folder's own images win, taken in byte order. Only then are sub-folders searched depth-first
// in byte order, hidden ones included. A folder named like an image is searched, not returned, and
// no image at all gives "not found cover".
TEST(Cover, FirstImageThenSubFoldersInOrder) {
  struct Row {
    std::vector<std::string> files;  // "/" at the end makes a folder
    std::string want;                // "" for "not found cover"
  };
  const Row rows[] = {
      {{"B.jpg", "a.jpg", "sub/cover.jpg"}, "B.jpg"},
      {{"a/cover.jpg", "z.png"}, "z.png"},  // the folder's own image beats an earlier sub-folder
      {{"x/readme.txt", "x/deep/", "y/p.png"}, "y/p.png"},
      {{"x/deep/er/c.gif", "y/p.png"}, "x/deep/er/c.gif"},
      {{".hidden/h.webp", "zz/q.png"}, ".hidden/h.webp"},
      {{"x.jpg/inner.bmp"}, "x.jpg/inner.bmp"},  // a folder named like an image is searched, not taken
      {{"x/readme.txt", "notes.txt"}, ""},
      {{}, ""},
  };
  // Each row gets a fresh tree under c; a name ending in "/" becomes a folder.
  for (const auto& r : rows) {
    TempDir d;
    d.mkdir("c");
    for (const auto& f : r.files) {
      if (f.ends_with("/")) {
        d.mkdir("c/" + f);
      } else {
        d.write("c/" + f, "");
      }
    }
    auto got = ReadCover(d.join("c"));
    if (r.want.empty()) {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().msg, "not found cover");
    } else {
      ASSERT_TRUE(got.has_value()) << r.want << ": " << got.error().msg;
      EXPECT_EQ(*got, d.join("c/" + r.want));
    }
  }
}

// The dangling link counts by name alone and beats sub/real.jpg, because the folder's own files
// come before sub-folders. A missing top folder reports its open error.
TEST(Cover, LinksCountAsFilesAndErrorsOnlyAtTheTop) {
  TempDir d;
  d.write("c/sub/real.jpg", "");
  ASSERT_EQ(::symlink("nowhere", d.join("c/dangling.png").c_str()), 0);
  EXPECT_EQ(*ReadCover(d.join("c")), d.join("c/dangling.png"));

  EXPECT_EQ(ReadCover(d.join("missing")).error().msg, "open " + d.join("missing") + ": no such file or directory");
}

// MkdirAll creates missing parents and accepts an existing folder, even with a trailing slash, or
// an existing file. It fails with a stat error below a file and a mkdir error where a parent
// cannot be made. The mode is 0777 less the umask, here 0777 & ~027 = 0750.
TEST(Folders, MkdirAll) {
  TempDir d;
  const std::string file = d.write("f", "x");
  ASSERT_TRUE(MkdirAll(d.join("a/b/c")).has_value());
  EXPECT_TRUE(IsDir(d.join("a/b/c")));
  EXPECT_TRUE(MkdirAll(d.join("a/b/c/")).has_value());
  EXPECT_TRUE(MkdirAll(file).has_value());  // an existing file is left alone
  EXPECT_EQ(MkdirAll(file + "/store").error().msg, "stat " + file + "/store: not a directory");
  EXPECT_EQ(MkdirAll("/proc/xx/yy/zz").error().msg, "mkdir /proc/xx: no such file or directory");

  mode_t old = ::umask(027);
  auto st = MkdirAll(d.join("masked"));
  ::umask(old);
  ASSERT_TRUE(st.has_value());
  struct stat sb {};
  ASSERT_EQ(::stat(d.join("masked").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0750u);
}

// Both checks follow links: a link to a folder is a folder, and a dangling link does not exist.
TEST(Folders, ExistenceFollowsLinks) {
  TempDir d;
  d.mkdir("dir");
  d.write("file", "");
  ::symlink("dir", d.join("to_dir").c_str());
  ::symlink("none", d.join("to_none").c_str());
  struct Row {
    const char* name;
    bool exist, dir;
  };
  const Row rows[] = {{"dir", true, true},      {"file", true, false},     {"to_dir", true, true},
                      {"to_none", false, false}, {"missing", false, false}};
  for (const auto& r : rows) {
    EXPECT_EQ(IsExist(d.join(r.name)), r.exist) << r.name;
    EXPECT_EQ(IsDir(d.join(r.name)), r.dir) << r.name;
  }
}

// Each look that misses calls the sleeper with one second, up to the given number of tries; the
// final miss also sleeps. A file that appears during the second sleep is found on the third look.
// Zero tries never sleeps.
TEST(Folders, IsChanExistWaitsWithTheGivenSleeper) {
  TempDir d;
  const std::string path = d.join("segment.ts");
  int sleeps = 0;
  EXPECT_FALSE(IsChanExist(path, 10, [&](std::chrono::seconds s) {
    EXPECT_EQ(s, std::chrono::seconds(1));
    ++sleeps;
  }));
  EXPECT_EQ(sleeps, 10);  // the last try sleeps too

  sleeps = 0;
  EXPECT_TRUE(IsChanExist(path, 10, [&](std::chrono::seconds) {
    if (++sleeps == 2) d.write("segment.ts", "");
  }));
  EXPECT_EQ(sleeps, 2);  // found on the third look

  sleeps = 0;
  EXPECT_FALSE(IsChanExist(path, 0, [&](std::chrono::seconds) { ++sleeps; }));
  EXPECT_EQ(sleeps, 0);
}

// Remove deletes one file or empty folder and reports "remove" errors otherwise. RemoveAll accepts
// missing paths, even beneath missing parents, and deletes links without following them. It
// refuses a path ending in "/." and fails with unlinkat below a plain file.
TEST(Removal, RemoveAndRemoveAll) {
  TempDir d;
  d.write("full/a/b/c.txt", "");
  d.write("full/.hidden", "");
  d.write("outside/keep.txt", "keep");
  ::symlink(d.join("outside").c_str(), d.join("full/a/link").c_str());

  EXPECT_EQ(Remove(d.join("none")).error().msg, "remove " + d.join("none") + ": no such file or directory");
  EXPECT_EQ(Remove(d.join("full")).error().msg, "remove " + d.join("full") + ": directory not empty");
  EXPECT_TRUE(RemoveAll(d.join("none")).has_value());
  EXPECT_TRUE(RemoveAll(d.join("none/deeper")).has_value());
  ASSERT_TRUE(RemoveAll(d.join("full")).has_value());
  EXPECT_FALSE(testsupport::exists(d.join("full")));
  EXPECT_EQ(testsupport::read_file(d.join("outside/keep.txt")), "keep");  // links are not followed

  d.write("single", "");
  EXPECT_TRUE(Remove(d.join("single")).has_value());
  d.mkdir("empty");
  EXPECT_TRUE(Remove(d.join("empty")).has_value());
  EXPECT_EQ(RemoveAll(d.path() + "/.").error().msg, "RemoveAll " + d.path() + "/.: invalid argument");
  // Below a plain file the removal fails where it is tried, and the file stays.
  const std::string plain = d.write("plain", "p");
  EXPECT_EQ(RemoveAll(plain + "/x").error().msg, "unlinkat " + plain + "/x: not a directory");
  EXPECT_EQ(testsupport::read_file(plain), "p");
}

// After chdir the relative roots resolve inside lib. The root entry keeps the root as given, but
// children go through Join, which cleans, so "./" and "s/.." yield plain "s" paths.
TEST(Walk, RelativeRootsJoinLikeJoin) {
  TempDir d;
  d.write("lib/s/e.mkv", "");
  ASSERT_EQ(::chdir(d.join("lib").c_str()), 0);
  struct Row {
    const char* root;
    std::vector<std::string> abs;
  };
  const Row rows[] = {
      {".", {".", "s", "s/e.mkv"}},
      {"./", {"./", "s", "s/e.mkv"}},
      {"s/..", {"s/..", "s", "s/e.mkv"}},
      {"../lib", {"../lib", "../lib/s", "../lib/s/e.mkv"}},
  };
  for (const auto& r : rows) {
    auto walk = ReadAll(r.root, always);
    ASSERT_FALSE(walk.error) << r.root;
    std::vector<std::string> abs, rel;
    for (const auto& e : walk.entries) {
      abs.push_back(e.AbsPATH);
      rel.push_back(e.RelativePATH);
      EXPECT_EQ(e.AbsPATH, e.RelativePATH == "." ? std::string(r.root) : lib::text::Join(r.root, e.RelativePATH));
    }
    EXPECT_EQ(abs, r.abs) << r.root;
    EXPECT_EQ(rel, (std::vector<std::string>{".", "s", "s/e.mkv"})) << r.root;
  }
}
