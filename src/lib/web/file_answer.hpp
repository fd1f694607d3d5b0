// The one file answer behind every file route: content types, byte ranges and multipart
// ranges, conditional requests, folder redirects and listings, and the plain error texts.
// It reads through a FileSystem (embedded bytes or a folder on disk) and never holds a
// whole file in memory: the body is sent from the source with sendfile.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.hpp"
#include "lib/web/http.hpp"

namespace lib::web {

struct FileInfo {
  std::string name;                  // the last path element
  bool is_dir = false;
  int64_t size = 0;
  std::optional<std::time_t> mtime;  // none for embedded files: no Last-Modified, no 304
};

// An opened file or folder of a FileSystem.
class OpenFile {
 public:
  virtual ~OpenFile() = default;
  virtual const FileInfo& info() const = 0;
  // The bytes of a file, shared with the body that sends them.
  virtual std::shared_ptr<FileSource> source() = 0;
  // Up to n bytes from the start, to tell the content type of an unknown extension.
  virtual std::string head(size_t n) = 0;
  // The entries of a folder.
  virtual Result<std::vector<FileInfo>> list() = 0;
};

// A tree of files. Names are slash-separated, begin with "/" and are cleaned by the caller.
// Open failures carry ErrKind::NotExist or ErrKind::Permission where that is what happened.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Result<std::unique_ptr<OpenFile>> open(std::string_view name) const = 0;
};

// Files given as (path, bytes) pairs whose bytes live as long as the process, seen below
// prefix ("/assets" shows "/assets/app.js" as "/app.js"). Folders are the paths' parents.
class EmbeddedFs : public FileSystem {
 public:
  struct Entry {
    std::string_view path;
    std::string_view data;
  };
  EmbeddedFs(std::vector<Entry> files, std::string_view prefix);
  Result<std::unique_ptr<OpenFile>> open(std::string_view name) const override;

 private:
  std::vector<Entry> files_;  // sorted by path
  std::string prefix_;
};

// Asked of every file and folder a DiskFs opens, by its descriptor: false refuses it as
// missing (404), whatever it is.
using OpenCheck = std::function<bool(int fd)>;

// A folder on disk ("" is the working folder).
class DiskFs : public FileSystem {
 public:
  explicit DiskFs(std::string root, OpenCheck allow = {}) : root_(std::move(root)), allow_(std::move(allow)) {}
  Result<std::unique_ptr<OpenFile>> open(std::string_view name) const override;

 private:
  std::string root_;
  OpenCheck allow_;
};

// A file route's answer for name (the route's rest of the path, beginning with "/"):
// a folder without its final "/" and a file with one are redirected; a folder answers its
// index.html or a listing.
void serve_fs(const Request& req, Response& res, const FileSystem& fs, std::string_view name);

// How serve_path treats what it sends.
struct PathOptions {
  // Files that whoever writes to a library may have made: a type that can carry script
  // (HTML, XHTML, SVG, XML; a folder's index.html too) is sent as an attachment, so that
  // it never runs as a page of the server's origin.
  bool untrusted = false;
  OpenCheck allow;  // see DiskFs
};

// The answer for one path on disk that a handler has resolved (library files, session
// output): a folder without its final "/" is redirected, a file is sent.
void serve_path(const Request& req, Response& res, std::string_view path, const PathOptions& options = {});

// The headers every answer of a route that sends such files carries, errors included:
// no type sniffing, and a policy that puts any document among them in a sandbox of its
// own origin (it binds documents only: media, images and playlists load as before).
void set_untrusted_headers(Response& res);

// True for a content type a browser may run script in when it opens it as a page.
bool scriptable_type(std::string_view content_type);

// True when an If-None-Match value ("*", or a list of entity tags) names etag, compared
// weakly as RFC 9110 asks: the answer is then 304 for GET and HEAD.
bool none_match_names(std::string_view header, std::string_view etag);

// True when a decoded URL path may not reach a file system: a ".." element (between "/"
// or "\") or a NUL byte. Such requests answer 400 "invalid URL path".
bool invalid_url_path(std::string_view path);

// --- the pure parts, exposed for tests ---

struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;
};

enum class RangeError { None, Invalid, NoOverlap };

struct RangePlan {
  RangeError error = RangeError::None;
  std::vector<ByteRange> ranges;  // empty: the whole file
};

// Plans the answer to a Range header for a file of the given size: the satisfiable ranges
// in request order, an error for a malformed header (416 "invalid range") or one whose
// ranges all start past the end (416 "invalid range: failed to overlap"), and no ranges
// when the ranges add up to more than the file (the whole file is cheaper to send).
RangePlan plan_ranges(std::string_view header, int64_t size);

// The content type for a file extension (".js"), "" when unknown; the file answer sends an
// unknown one as application/octet-stream without reading the file.
std::string_view content_type_by_ext(std::string_view ext);
// The content type that the first bytes of a file suggest (at most 512 are looked at).
std::string_view sniff_content_type(std::string_view head);

// "Mon, 02 Jan 2006 15:04:05 GMT".
std::string http_date(std::time_t t);
// The three date forms HTTP allows; nullopt when the text is none of them.
std::optional<std::time_t> parse_http_date(std::string_view s);

}  // namespace lib::web
