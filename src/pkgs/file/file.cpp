/*
 * Lists folders into name-sorted entries, then builds library walks, cover lookups, bounded file
 * reads and recursive removal on top of those listings. Each entry's type comes from the directory
 * read when the filesystem reports it, and from a no-follow fstatat otherwise. The server's
 * folders are held as real paths in one shared list. SetServerFolders writes that list, and every
 * guarded listing or open reads a copy of it. A guarded listing refuses a folder that lies inside
 * those paths and drops any entry that resolves into them, while the Server variants skip the
 * guard. Removal works on descriptors relative to the parent folder, so a walk never re-resolves
 * the full path of each element.
 */
#include "pkgs/file/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "lib/text/path.hpp"
#include "lib/text/utf8.hpp"

namespace pkgs::file {
namespace {

using lib::fail;
using lib::sys_error;
namespace text = lib::text;

// A C path cannot carry a NUL: the call would silently act on a shorter path.
bool has_nul(std::string_view p) { return p.find('\0') != std::string_view::npos; }

// One listed entry: its name and its S_IFMT bits. list_dir replaces an unknown type before it
// stores the entry.
struct Raw {
  std::string name;
  mode_t type;
};

// DT_UNKNOWN and any other value give 0, which tells list_dir to ask fstatat for the type instead.
mode_t type_of(unsigned char d_type) {
  switch (d_type) {
    case DT_DIR: return S_IFDIR;
    case DT_REG: return S_IFREG;
    case DT_LNK: return S_IFLNK;
    case DT_FIFO: return S_IFIFO;
    case DT_SOCK: return S_IFSOCK;
    case DT_CHR: return S_IFCHR;
    case DT_BLK: return S_IFBLK;
    default: return 0;
  }
}

// Once fdopendir succeeds, closedir also closes the descriptor it was given, so that descriptor
// must not be closed again by hand.
class DirCloser {
 public:
  explicit DirCloser(DIR* d) : d_(d) {}
  ~DirCloser() { ::closedir(d_); }
  DirCloser(const DirCloser&) = delete;
  DirCloser& operator=(const DirCloser&) = delete;

 private:
  DIR* d_;
};

// The real paths of the server's folders; written once at start-up, before any reader.
std::shared_mutex server_mu;
// Holds real paths only, so matching them is a plain string comparison. Readers take a copy under
// the shared lock and resolve paths after the lock is released.
std::vector<std::string> server_folders;

std::vector<std::string> current_server_folders() {
  std::shared_lock lock(server_mu);
  return server_folders;
}

// A real (absolute, link-free) path against real folders.
bool real_inside(const std::vector<std::string>& folders, std::string_view real) {
  for (const auto& f : folders) {
    if (real == f) return true;
    if (f == "/") return true;
    // The match must end on an element boundary. Example: "/srv/store" contains "/srv/store/a" but
    // not "/srv/storeX".
    if (real.size() > f.size() && real.starts_with(f) && real[f.size()] == '/') return true;
  }
  return false;
}

// With a null buffer, realpath allocates the result, which is copied and then freed. A missing
// path or a broken link gives nullopt.
std::optional<std::string> real_path(const std::string& path) {
  if (has_nul(path)) return std::nullopt;
  char* r = ::realpath(path.c_str(), nullptr);
  if (r == nullptr) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}

// Reads the descriptor's link under /proc. A result that fills the whole buffer may have been cut
// short, so it is refused rather than trusted.
std::optional<std::string> fd_path(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// Removes the entries of a listed folder whose real path lies in the server's folders: a
// link is resolved; anything else is the folder's own real path and its name.
void drop_server_entries(int dir_fd, const std::string& path, std::vector<Raw>& entries) {
  // A snapshot is taken so the erase below runs without holding the lock.
  const auto folders = current_server_folders();
  if (folders.empty()) return;
  // Takes the folder's location from the open descriptor rather than from path, so links inside
  // path do not change the answer.
  auto real = fd_path(dir_fd);
  if (!real) return;
  std::erase_if(entries, [&](const Raw& r) {
    // A link is resolved through the listed path. A dangling link gives nullopt and is kept in the
    // listing.
    if (S_ISLNK(r.type)) {
      auto target = real_path(text::Join(path, r.name));
      return target && real_inside(folders, *target);
    }
    // The root folder needs its own case so the joined path is "/name" and not "//name".
    return real_inside(folders, *real == "/" ? "/" + r.name : *real + "/" + r.name);
  });
}

// Opens like a plain read (not O_DIRECTORY), so listing a file fails in the directory read
// with "readdirent <path>: not a directory". O_NONBLOCK keeps a FIFO from blocking the open.
// guarded: a library listing (the server's own folders are refused and skipped).
lib::Result<std::vector<Raw>> list_dir(const std::string& path, bool guarded = true) {
  if (has_nul(path)) return fail(sys_error("open", path, EINVAL));
  int fd;
  // Retries the open when a signal interrupts it.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(sys_error("open", path, errno));
  // The check runs on the descriptor itself, so a link swapped in after the open cannot point the
  // listing somewhere else.
  if (guarded && InServerFolders(fd)) {
    ::close(fd);
    return fail(sys_error("open", path, EACCES));
  }
  // If this fails, for example because the path is a file, the error is reported as "readdirent",
  // as the header describes.
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int e = errno;
    ::close(fd);
    return fail(sys_error("readdirent", path, e));
  }
  DirCloser closer(d);
  std::vector<Raw> out;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared before each call,
    // tells the two apart.
    errno = 0;
    const dirent* de = ::readdir(d);
    if (de == nullptr) {
      if (errno != 0) return fail(sys_error("readdirent", path, errno));
      break;
    }
    std::string_view name(de->d_name);
    if (name == "." || name == "..") continue;
    mode_t type = type_of(de->d_type);
    if (type == 0) {
      struct stat st {};
      // Looks the name up relative to the open folder without following links, so a link keeps its
      // own type.
      if (::fstatat(::dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed meanwhile
        return fail(sys_error("lstat", text::Join(path, name), errno));
      }
      type = st.st_mode & S_IFMT;
    }
    out.push_back(Raw{std::string(name), type});
  }
  // Filtering runs after the loop so the server folder list is copied only once per listing.
  if (guarded) drop_server_entries(::dirfd(d), path, out);
  std::sort(out.begin(), out.end(), [](const Raw& a, const Raw& b) { return a.name < b.name; });
  return out;
}

// RelativePATH falls back to "" when Rel gives nothing.
DirEntry make_entry(const std::string& folder, Raw&& raw) {
  std::string abs = text::Join(folder, raw.name);
  auto rel = text::Rel(folder, abs);
  return DirEntry(std::move(raw.name), raw.type, rel ? std::move(*rel) : std::string(), std::move(abs));
}

// A linear search is enough for these short lists. ext is already lower-cased, so the match
// ignores case.
template <size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view ext) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

// Extensions are stored lower-case and without their dot, the form ExtLower returns.
constexpr std::array<std::string_view, 6> kImage = {"jpg", "png", "bmp", "gif", "jpeg", "webp"};
constexpr std::array<std::string_view, 5> kMusic = {"mp3", "wav", "aif", "mid", "m4a"};
constexpr std::array<std::string_view, 10> kVideo = {"ts",  "flv", "mkv",  "wmv",  "avi",
                                                     "mov", "mp4", "m3u8", "webm", "avchd"};
constexpr std::array<std::string_view, 5> kSubtitle = {"ass", "srt", "sbv", "stl", "webvtt"};

}  // namespace

bool FileInfo::IsDir() const { return S_ISDIR(mode); }

bool DirEntry::IsDir() const { return S_ISDIR(type_); }
bool DirEntry::IsSymlink() const { return S_ISLNK(type_); }
bool DirEntry::IsRegular() const { return S_ISREG(type_); }

// Uses lstat, so a link reports its own size and time. The name comes from the entry, not from
// AbsPATH.
lib::Result<FileInfo> DirEntry::Info() const {
  struct stat st {};
  if (has_nul(AbsPATH)) return fail(sys_error("lstat", AbsPATH, EINVAL));
  if (::lstat(AbsPATH.c_str(), &st) != 0) return fail(sys_error("lstat", AbsPATH, errno));
  return FileInfo{name_, static_cast<int64_t>(st.st_size), st.st_mode, st.st_mtim};
}

std::string DirEntry::Filename() const { return RemoveExt(name_); }

namespace {

// The filter sees bare names here, while ReadAll passes it full paths. The name order from
// list_dir is kept.
lib::Result<std::vector<DirEntry>> read_folder(const std::string& folder, const Filter& filter, bool guarded) {
  auto raw = TRY(list_dir(folder, guarded));
  std::vector<DirEntry> out;
  for (auto& r : raw) {
    if (!filter(r.name)) continue;
    out.push_back(make_entry(folder, std::move(r)));
  }
  return out;
}

}  // namespace

lib::Result<std::vector<DirEntry>> Read(const std::string& folder, const Filter& filter) {
  return read_folder(folder, filter, true);
}

// The root is checked with lstat, so a root that is a link is listed as a non-folder and is not
// descended into.
WalkResult ReadAll(const std::string& root, const Filter& filter) {
  WalkResult res;
  struct stat st {};
  if (has_nul(root) || ::lstat(root.c_str(), &st) != 0) {
    res.error = sys_error("lstat", root, has_nul(root) ? EINVAL : errno);
    return res;
  }
  // The root gets RelativePATH "." and keeps AbsPATH exactly as the caller wrote it.
  if (filter(root)) res.entries.emplace_back(text::Base(root), st.st_mode & S_IFMT, ".", root);
  if (!S_ISDIR(st.st_mode)) return res;

  // One frame per folder being walked; the deepest on top. Below the root every path is
  // clean and every name a single element, so joining and relating need no Clean per entry.
  struct Frame {
    std::string path;  // cleaned
    std::string rel;   // relative to the root; "" for the root itself
    std::vector<Raw> entries;
    size_t next = 0;
  };
  // Joins without doubling separators. Example: "." with "a" gives "a", and "/" with "a" gives
  // "/a".
  auto child_of = [](const std::string& dir, const std::string& name) {
    if (dir == ".") return name;
    if (dir == "/") return "/" + name;
    return dir + "/" + name;
  };
  std::vector<Frame> stack;
  // The listing is guarded, so a root inside the server's folders fails with EACCES.
  auto root_list = list_dir(root);
  if (!root_list) {
    res.error = std::move(root_list.error());
    return res;
  }
  stack.push_back(Frame{text::Clean(root), std::string(), std::move(*root_list)});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    // This reference points into top.entries. Once a frame is pushed, the stack may reallocate, so
    // path and rel are built first.
    Raw& raw = top.entries[top.next++];
    std::string path = child_of(top.path, raw.name);
    std::string rel = top.rel.empty() ? raw.name : top.rel + "/" + raw.name;
    // The entry's own type is used, so a link to a folder is reported but never walked into.
    const bool dir = S_ISDIR(raw.type);
    if (!dir) {
      if (filter(path)) res.entries.emplace_back(std::move(raw.name), raw.type, std::move(rel), std::move(path));
      continue;
    }
    // The folder is added before its contents, which gives pre-order. The values are copied here
    // because path and rel are still needed for the new frame.
    if (filter(path)) res.entries.emplace_back(raw.name, raw.type, rel, path);
    auto sub = list_dir(path);
    if (!sub) {
      res.error = std::move(sub.error());
      return res;
    }
    stack.push_back(Frame{std::move(path), std::move(rel), std::move(*sub)});  // `top` is invalid from here
  }
  return res;
}

namespace {

// Keeps folders and links of any kind and drops hidden names, in name order.
lib::Result<std::vector<DirEntry>> read_dir(const std::string& folder, bool guarded) {
  auto raw = TRY(list_dir(folder, guarded));
  std::vector<DirEntry> out;
  for (auto& r : raw) {
    if (IsHidden(r.name)) continue;
    if (!S_ISDIR(r.type) && !S_ISLNK(r.type)) continue;
    out.push_back(make_entry(folder, std::move(r)));
  }
  return out;
}

}  // namespace

// The ReadDir form refuses and skips the server's folders, while ReadServerDir lists everything.
lib::Result<std::vector<DirEntry>> ReadDir(const std::string& folder) { return read_dir(folder, true); }
lib::Result<std::vector<DirEntry>> ReadServerDir(const std::string& folder) { return read_dir(folder, false); }
lib::Result<std::vector<DirEntry>> ReadServerFolder(const std::string& folder, const Filter& filter) {
  return read_folder(folder, filter, false);
}

// Searches depth-first. A folder's own images win over its sub-folders even when a sub-folder's
// name sorts earlier.
lib::Result<std::string> ReadCover(const std::string& folder) {
  // Folders still to search, the next one on top; an explicit stack keeps deep trees safe.
  std::vector<std::string> pending;
  auto scan = [&pending](const std::string& dir, const std::vector<Raw>& entries) -> std::optional<std::string> {
    std::vector<std::string> subs;
    for (const auto& e : entries) {
      if (S_ISDIR(e.type)) {
        subs.push_back(text::Join(dir, e.name));
      } else if (IsImage(e.name)) {
        return text::Join(dir, e.name);
      }
    }
    // Sub-folders are pushed in reverse so the smallest name is popped first. Example: subs a, b
    // give pending [b, a], and a is searched next.
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) pending.push_back(std::move(*it));
    return std::nullopt;
  };
  // Only a failure to list the starting folder is returned; a failing sub-folder is skipped.
  auto top = TRY(list_dir(folder));
  if (auto found = scan(folder, top)) return *found;
  while (!pending.empty()) {
    std::string dir = std::move(pending.back());
    pending.pop_back();
    auto list = list_dir(dir);
    if (!list) continue;  // a sub-folder that cannot be read is skipped
    if (auto found = scan(dir, *list)) return *found;
  }
  return fail("not found cover", lib::ErrKind::NotFound);
}

lib::Result<std::vector<DirEntry>> ReadImage(const std::string& folder) { return Read(folder, IsImage); }
lib::Result<std::vector<DirEntry>> ReadMusic(const std::string& folder) { return Read(folder, IsMusic); }
lib::Result<std::vector<DirEntry>> ReadSubtitle(const std::string& folder) { return Read(folder, IsSubtitle); }
lib::Result<std::vector<DirEntry>> ReadVideo(const std::string& folder) { return Read(folder, IsVideo); }
WalkResult ReadMusicAll(const std::string& root) { return ReadAll(root, IsMusic); }

namespace {

// Makes path and its missing parents, parents first (mode 0777 before the umask): a folder
// already there is success, anything else there fails with "not a directory", and each
// failure reads "mkdir <element>: <reason>".
lib::Status mkdir_all(const std::string& path) {
  // stat follows links, so a link to a folder counts as a folder that is already there.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(sys_error("mkdir", path, ENOTDIR));
  }
  // Strips trailing slashes, then moves back to the start of the last element. Example: "/a/b/"
  // gives i=4 and j=3, so the parent is "/a". For "/a" or "a", j is at most 1, so there is no
  // recursion.
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) TRY(mkdir_all(path.substr(0, j - 1)));
  // Parents are made first, so at this point only the last element can be missing.
  if (::mkdir(path.c_str(), 0777) != 0) {
    int e = errno;
    // "foo/." and a folder made meanwhile by someone else both end here.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(sys_error("mkdir", path, e));
  }
  return {};
}

}  // namespace

// Each folder is resolved before the lock is taken. A folder that does not resolve is dropped and
// guards nothing.
void SetServerFolders(const std::vector<std::string>& folders) {
  std::vector<std::string> real;
  for (const auto& f : folders) {
    if (auto r = real_path(f)) real.push_back(std::move(*r));
  }
  std::unique_lock lock(server_mu);
  server_folders = std::move(real);
}

// A path that does not resolve gives false, unlike the descriptor form below.
bool InServerFolders(const std::string& path) {
  const auto folders = current_server_folders();
  if (folders.empty()) return false;
  auto real = real_path(path);
  return real && real_inside(folders, *real);
}

bool InServerFolders(int fd) {
  const auto folders = current_server_folders();
  if (folders.empty()) return false;
  auto real = fd_path(fd);
  // A descriptor whose path cannot be told is refused: it cannot be shown to lie elsewhere.
  return !real || real_inside(folders, *real);
}

// Any existing path counts as success. Only ENOENT leads to creation. Example: for "f/x" where f
// is a file, stat gives ENOTDIR and that error is returned.
lib::Status MkdirAll(const std::string& path) {
  if (has_nul(path)) return fail(sys_error("stat", path, EINVAL));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return {};
  if (errno != ENOENT) return fail(sys_error("stat", path, errno));
  return mkdir_all(path);
}

// stat follows links, so a dangling link gives false.
bool IsExist(const std::string& path) {
  struct stat st {};
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsHidden(std::string_view name) { return !name.empty() && name[0] == '.'; }

std::string ExtLower(std::string_view path) {
  std::string_view e = text::ExtWithDot(path);
  if (e.empty()) return {};
  e.remove_prefix(1);
  return text::to_lower_ascii_folding(e);
}

bool IsImage(std::string_view path) { return in(kImage, ExtLower(path)); }
bool IsMusic(std::string_view path) { return in(kMusic, ExtLower(path)); }
bool IsVideo(std::string_view path) { return in(kVideo, ExtLower(path)); }
bool IsSubtitle(std::string_view path) { return in(kSubtitle, ExtLower(path)); }

// Removes as many bytes from the end of the base name as the extension with its dot takes up.
std::string RemoveExt(std::string_view path) {
  std::string base = text::Base(path);
  base.resize(base.size() - text::ExtWithDot(base).size());
  return base;
}

// Sleeps after every miss, the last one included. Example: six tries on a path that never appears
// take six looks and about six seconds. A tries value of 0 or less returns false without looking.
bool IsChanExist(const std::string& path, int tries, const Sleeper& sleep) {
  for (int i = 0; i < tries; ++i) {
    if (IsExist(path)) return true;
    if (sleep) {
      sleep(std::chrono::seconds(1));
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  return false;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left holding -1, so its destructor closes nothing.
RegularFile::RegularFile(RegularFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)), max_(o.max_) {}

RegularFile& RegularFile::operator=(RegularFile&& o) noexcept {
  if (this != &o) {
    // Closes the descriptor it already owns before taking the other one. The self-move check stops
    // it from closing its own descriptor.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
    max_ = o.max_;
  }
  return *this;
}

// Reads from the descriptor's current offset, so a second call sees only what the first one left.
// Bytes are counted before the sink runs, so the chunk that crosses the limit is refused whole.
// Example: with max 100, a single 150-byte read fails and nothing reaches the sink.
lib::Status RegularFile::ReadTo(const std::function<lib::Status(std::string_view)>& sink) const {
  std::vector<char> buf(64 * 1024);
  int64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(sys_error("read", path_, errno));
    if (n == 0) return {};
    total += n;
    if (total > max_) return fail(sys_error("read", path_, EFBIG));
    TRY(sink(std::string_view(buf.data(), static_cast<size_t>(n))));
  }
}

lib::Result<std::string> RegularFile::ReadAll() const {
  std::string out;
  TRY(ReadTo([&](std::string_view piece) -> lib::Status {
    out.append(piece);
    return {};
  }));
  return out;
}

namespace {

// O_NONBLOCK keeps the open from waiting on a FIFO, and fstat then rejects it.
lib::Result<RegularFile> open_regular(const std::string& path, int64_t max, bool library) {
  if (has_nul(path)) return fail(sys_error("open", path, EINVAL));
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(sys_error("open", path, errno));
  // The descriptor is wrapped at once, so every early return below closes it through the
  // destructor.
  RegularFile file(fd, path, max);
  if (library && InServerFolders(fd)) return fail(sys_error("open", path, EACCES));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(sys_error("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return fail("open " + path + ": not a regular file");
  // This catches a file that is too large at open time; ReadTo checks again while reading.
  if (st.st_size > max) return fail(sys_error("read", path, EFBIG));
  return file;
}

}  // namespace

lib::Result<RegularFile> OpenRegular(const std::string& path, int64_t max) { return open_regular(path, max, true); }

lib::Result<RegularFile> OpenServerRegular(const std::string& path, int64_t max) {
  return open_regular(path, max, false);
}

// unlink is tried first, then rmdir. If rmdir says ENOTDIR, the path is not a folder and unlink's
// error is kept; otherwise rmdir's error is reported. Example: for a full folder, rmdir's
// ENOTEMPTY is the one returned.
lib::Status Remove(const std::string& path) {
  if (has_nul(path)) return fail(sys_error("remove", path, EINVAL));
  if (::unlink(path.c_str()) == 0) return {};
  int e = errno;
  if (::rmdir(path.c_str()) == 0) return {};
  // rmdir of a file says ENOTDIR on every system, so that tells which failure is real.
  if (errno != ENOTDIR) e = errno;
  return fail(sys_error("remove", path, e));
}

namespace {

// A removal failure: the operation, a path relative to the starting parent, and the errno value.
struct PathErr {
  std::string op;
  std::string path;
  int err;
};

// Removes `base` inside the folder `parent` with everything below it. The path of a failure
// is relative to `parent`.
std::optional<PathErr> remove_all_from(int parent, const std::string& base) {
  if (::unlinkat(parent, base.c_str(), 0) == 0) return std::nullopt;
  const int err = errno;
  // An entry that is already gone counts as removed.
  if (err == ENOENT) return std::nullopt;
  // EPERM or EACCES: the entry may still be a folder whose contents can go.
  if (err != EISDIR && err != EPERM && err != EACCES) return PathErr{"unlinkat", base, err};
  struct stat st {};
  if (::fstatat(parent, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return PathErr{"fstatat", base, errno};
  }
  // Anything other than a folder keeps the error unlink first gave.
  if (!S_ISDIR(st.st_mode)) return PathErr{"unlinkat", base, err};

  std::optional<PathErr> first;
  // O_NOFOLLOW together with O_DIRECTORY refuses to descend through a link put in place of the
  // folder.
  int fd = ::openat(parent, base.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    // The open failed, but rmdir is still attempted below, in case the folder is already empty.
    first = PathErr{"openfdat", base, errno};
  } else if (DIR* d = ::fdopendir(fd); d == nullptr) {
    first = PathErr{"openfdat", base, errno};
    ::close(fd);
  } else {
    DirCloser closer(d);
    // All names first: deleting while reading could make the listing skip entries.
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      const dirent* de = ::readdir(d);
      if (de == nullptr) {
        if (errno == 0) break;
        // ENOENT while reading means the folder itself was removed meanwhile.
        if (errno == ENOENT) return std::nullopt;
        return PathErr{"readdirnames", base, errno};
      }
      std::string_view n(de->d_name);
      if (n != "." && n != "..") names.emplace_back(n);
    }
    // Every child is attempted and only the first failure is kept. Each child is named relative to
    // this folder's descriptor.
    for (const auto& n : names) {
      if (auto e = remove_all_from(::dirfd(d), n)) {
        e->path = base + "/" + e->path;
        if (!first) first = std::move(e);
      }
    }
  }
  // A failed rmdir most likely means a child is still there, so that child's failure explains it
  // better than ENOTEMPTY.
  if (::unlinkat(parent, base.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return std::nullopt;
  if (first) return first;
  return PathErr{"unlinkat", base, errno};
}

// The folder that holds path and its last element: leading doubled slashes count as one,
// trailing slashes are dropped, and a bare name lies in ".".
std::pair<std::string, std::string> split_path(std::string_view path) {
  // Examples: "//a/b/" gives "/a" and "b"; "/a" gives "/" and "a"; "a" gives "." and "a".
  std::string_view dirname = ".";
  while (path.size() > 1 && path[0] == '/' && path[1] == '/') path.remove_prefix(1);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::string_view basename = path;
  if (auto i = path.rfind('/'); i != std::string_view::npos && path.size() > 1) {
    dirname = i == 0 ? path.substr(0, 1) : path.substr(0, i);
    basename = path.substr(i + 1);
  }
  return {std::string(dirname), std::string(basename)};
}

}  // namespace

// An empty path is nothing to remove. "." and any path ending in "/." are refused, because a
// folder cannot be removed through a name for itself.
lib::Status RemoveAll(const std::string& path) {
  if (path.empty()) return {};
  if (path == "." || (path.size() >= 2 && path.ends_with("/."))) {
    return fail(sys_error("RemoveAll", path, EINVAL));
  }
  // The simple removal handles files and empty folders. An error of kind NotExist also counts as
  // success.
  auto simple = Remove(path);
  if (simple || simple.error().is(lib::ErrKind::NotExist)) return {};
  if (has_nul(path)) return simple;
  auto [parent_dir, base] = split_path(path);
  // A missing parent means there is nothing left to remove.
  int parent = ::open(parent_dir.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (parent < 0) {
    if (errno == ENOENT) return {};
    return fail(sys_error("open", parent_dir, errno));
  }
  auto err = remove_all_from(parent, base);
  ::close(parent);
  // Joins the parent with the relative failure path. Example: a failure on "y" inside "x",
  // starting from ".", reads "./x/y".
  if (err) return fail(sys_error(err->op, parent_dir + "/" + err->path, err->err));
  return {};
}

lib::Status RemoveEntries(const std::string& folder, const Filter& filter) {
  // The filter sees names only. Each matching entry is removed on its own, and the errors are
  // gathered.
  auto entries = read_folder(folder, filter, false);  // the server's own folders too
  if (!entries) {
    if (entries.error().is(lib::ErrKind::NotExist)) return {};
    return fail(entries.error());
  }
  std::vector<lib::Error> errs;
  for (const auto& e : *entries)
    if (auto st = RemoveAll(e.AbsPATH); !st) errs.push_back(st.error());
  if (auto joined = lib::join_errors(errs)) return fail(*joined);
  return {};
}

}  // namespace pkgs::file
