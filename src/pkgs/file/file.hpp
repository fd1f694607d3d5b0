// File kinds by extension and the folder listings every library walk, folder answer and
// cover lookup goes through. Listings come in ascending byte order of the names; links are
// listed, never followed. Error texts are the operating system's ("open <path>: ...").
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.hpp"

namespace pkgs::file {

// What lstat says about an entry.
struct FileInfo {
  std::string name;
  int64_t size = 0;
  mode_t mode = 0;  // type and permission bits
  struct timespec mtime {};

  bool IsDir() const;
};

// One listed file or folder. The type is the entry's own: a link to a folder is a link.
class DirEntry {
 public:
  DirEntry() = default;
  DirEntry(std::string name, mode_t type, std::string relative, std::string abs)
      : RelativePATH(std::move(relative)), AbsPATH(std::move(abs)), name_(std::move(name)), type_(type) {}

  const std::string& Name() const { return name_; }
  mode_t Type() const { return type_; }  // S_IFMT bits only
  bool IsDir() const;
  bool IsSymlink() const;
  bool IsRegular() const;
  // Read on demand with lstat of AbsPATH, so a link shows its own size and time.
  lib::Result<FileInfo> Info() const;
  // The name without its last extension.
  std::string Filename() const;

  std::string RelativePATH;  // JSON "path": relative to the listed folder
  std::string AbsPATH;       // JSON "absPath": the listed folder joined with the name

 private:
  std::string name_;
  mode_t type_ = 0;
};

using Filter = std::function<bool(std::string_view)>;

// A walk's entries up to the failure that ended it, and that failure.
struct WalkResult {
  std::vector<DirEntry> entries;
  std::optional<lib::Error> error;
};

// The entries of one folder whose name passes the filter (hidden names, files, folders and
// links alike). A listing failure gives no entries.
lib::Result<std::vector<DirEntry>> Read(const std::string& folder, const Filter& filter);

// Pre-order walk from root (root first, AbsPATH as given, RelativePATH "."); the filter sees
// each full path. The first failure ends the walk and comes back with the entries so far.
WalkResult ReadAll(const std::string& root, const Filter& filter);

// The sub-folders and links (of any kind, dangling too) of a folder, hidden names skipped.
lib::Result<std::vector<DirEntry>> ReadDir(const std::string& folder);

// The folder's cover: its first non-folder entry named like an image, else the first found
// in its sub-folders in order, at any depth. Nothing gives "not found cover".
lib::Result<std::string> ReadCover(const std::string& folder);

// Read and ReadDir for a folder of the server as it is, the server's own folders included:
// the administrator's folder listing, which belongs to no library.
lib::Result<std::vector<DirEntry>> ReadServerFolder(const std::string& folder, const Filter& filter);
lib::Result<std::vector<DirEntry>> ReadServerDir(const std::string& folder);

lib::Result<std::vector<DirEntry>> ReadImage(const std::string& folder);
lib::Result<std::vector<DirEntry>> ReadMusic(const std::string& folder);
lib::Result<std::vector<DirEntry>> ReadSubtitle(const std::string& folder);
lib::Result<std::vector<DirEntry>> ReadVideo(const std::string& folder);
WalkResult ReadMusicAll(const std::string& root);

// The server's own folders (the store and the temporary folder). What a library names is
// never read inside them, through however many links: the listings below skip entries
// whose real path lies there and refuse to list such a folder, OpenRegular refuses such a
// file, and the routes and programs that read library files ask InServerFolders first.
// Set once at start-up (the folders must exist then); until then nothing is inside.
void SetServerFolders(const std::vector<std::string>& folders);
// True when the real path of path (every link followed) is one of the server's folders or
// lies below one; false for a path that does not resolve (it names nothing to read).
bool InServerFolders(const std::string& path);
// The same for what an open descriptor really is, free of any race with a link that
// changes after the open.
bool InServerFolders(int fd);

// Creates a missing folder with its parents (0777 before the umask). An existing path is
// left alone, even a file; other status failures are returned as they are.
lib::Status MkdirAll(const std::string& path);

// The path's status can be read (links followed).
bool IsExist(const std::string& path);
// The path exists and is a folder (a link to a folder counts).
bool IsDir(const std::string& path);
// The name begins with "."; "" is not hidden.
bool IsHidden(std::string_view name);

bool IsImage(std::string_view path);
bool IsMusic(std::string_view path);
bool IsVideo(std::string_view path);
bool IsSubtitle(std::string_view path);

// The last element's extension without its dot, lower-cased; "" when there is none.
std::string ExtLower(std::string_view path);
// The last element without its extension: "show.s01.mkv" -> "show.s01", ".nfo" -> "".
std::string RemoveExt(std::string_view path);

using Sleeper = std::function<void(std::chrono::seconds)>;

// Waits for a path to appear: up to `tries` looks, each followed by a one-second sleep when
// the path is not there yet. The sleeper is replaceable so tests need not wait.
bool IsChanExist(const std::string& path, int tries = 6, const Sleeper& sleep = {});

// A regular file open for reading; the descriptor closes with the object.
class RegularFile {
 public:
  RegularFile() = default;
  RegularFile(int fd, std::string path, int64_t max) : fd_(fd), path_(std::move(path)), max_(max) {}
  ~RegularFile();
  RegularFile(RegularFile&& o) noexcept;
  RegularFile& operator=(RegularFile&& o) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  // Hands the content to sink piece by piece: "read <path>: <reason>" for a read error,
  // "read <path>: file too large" once more than the limit arrives (a file that grew since
  // it was opened); the sink's own error ends the copy and comes back as it is.
  lib::Status ReadTo(const std::function<lib::Status(std::string_view)>& sink) const;
  lib::Result<std::string> ReadAll() const;

 private:
  int fd_ = -1;
  std::string path_;
  int64_t max_ = 0;
};

// Opens a file to read, links followed, without ever blocking: the open does not wait for a
// FIFO's writer, and anything but a regular file (FIFO, device, folder, socket) fails with
// "open <path>: not a regular file"; one larger than max bytes with "read <path>: file too
// large".
lib::Result<RegularFile> OpenRegular(const std::string& path, int64_t max);
// OpenRegular for the server's own files (its store and temporary folders), which library
// files may never reach.
lib::Result<RegularFile> OpenServerRegular(const std::string& path, int64_t max);

// Removes a file or an empty folder: "remove <path>: <reason>".
lib::Status Remove(const std::string& path);
// Removes a path with everything below it; a missing path is no error.
lib::Status RemoveAll(const std::string& path);
// Removes every entry of the folder whose name passes the filter, with everything below it;
// a missing folder has nothing to remove. One failure does not keep the others: the
// failures come back joined.
lib::Status RemoveEntries(const std::string& folder, const Filter& filter);

}  // namespace pkgs::file
