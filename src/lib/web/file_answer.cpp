/*
 * Answers HTTP requests for files, folders and byte ranges from two kinds of file system: a sorted
 * table of embedded paths and a folder on disk. serve_fs and serve_path lead into serve_file,
 * which refuses bad paths, opens the name, redirects between folder and file forms, swaps a folder
 * for its index.html and then lists the folder or calls serve_content. serve_content works through
 * the conditional headers (check_preconditions), turns the Range header into byte ranges
 * (plan_ranges) and fills the Response with a FileBody: one piece per range, plus multipart part
 * headers when there are several ranges.
 */
#include "lib/web/file_answer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "lib/text/path.hpp"
#include "lib/text/strconv.hpp"
#include "lib/web/router.hpp"
#include "lib/web/url.hpp"

namespace lib::web {

// ---------------------------------------------------------------- file systems

namespace {

// The data_ view points into the EmbeddedFs entry's bytes, so that entry has to outlive this
// object. entries_ holds the children computed at open time; it is empty for a file.
class EmbeddedFile : public OpenFile {
 public:
  EmbeddedFile(FileInfo info, std::string_view data, std::vector<FileInfo> entries)
      : info_(std::move(info)), data_(data), entries_(std::move(entries)) {}
  const FileInfo& info() const override { return info_; }
  // Each call builds a new FileSource over the same bytes.
  std::shared_ptr<FileSource> source() override { return std::make_shared<FileSource>(data_); }
  std::string head(size_t n) override { return std::string(data_.substr(0, n)); }
  Result<std::vector<FileInfo>> list() override { return entries_; }

 private:
  FileInfo info_;
  std::string_view data_;
  std::vector<FileInfo> entries_;
};

// The descriptor is held by one shared FileSource, so every source() call hands out that same
// source. regular_ is false for anything that is neither a regular file nor a folder.
class DiskFile : public OpenFile {
 public:
  DiskFile(int fd, FileInfo info, bool regular)
      : src_(std::make_shared<FileSource>(fd)), info_(std::move(info)), regular_(regular) {}
  const FileInfo& info() const override { return info_; }
  std::shared_ptr<FileSource> source() override { return src_; }
  std::string head(size_t n) override {
    // A pipe or device is never read: its first bytes could wait forever or never end.
    if (!regular_) return {};
    // pread at offset 0 does not move the file position that the answer reads from. A short read
    // shrinks buf, and an error gives an empty string.
    std::string buf(n, '\0');
    ssize_t got;
    do {
      got = ::pread(src_->fd(), buf.data(), n, 0);
    } while (got < 0 && errno == EINTR);
    buf.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return buf;
  }
  Result<std::vector<FileInfo>> list() override {
    // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
    // duplicate and the FileSource's own descriptor stays open.
    int dfd = ::fcntl(src_->fd(), F_DUPFD_CLOEXEC, 0);
    if (dfd < 0) return fail(sys_error("readdir", info_.name, errno));
    DIR* d = ::fdopendir(dfd);
    if (!d) {
      int e = errno;
      ::close(dfd);
      return fail(sys_error("readdir", info_.name, e));
    }
    ::rewinddir(d);
    std::vector<FileInfo> out;
    while (true) {
      // readdir gives null both at the end and on an error; errno is cleared first so that a zero
      // errno after the loop means the end was reached.
      errno = 0;
      struct dirent* de = ::readdir(d);
      if (!de) break;
      std::string_view name = de->d_name;
      if (name == "." || name == "..") continue;
      FileInfo fi;
      fi.name = std::string(name);
      // Some file systems do not report the type in the entry. fstatat without following links
      // then decides, so a link to a folder is listed as a file.
      if (de->d_type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(::dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) fi.is_dir = S_ISDIR(st.st_mode);
      } else {
        fi.is_dir = de->d_type == DT_DIR;
      }
      out.push_back(std::move(fi));
    }
    int e = errno;
    ::closedir(d);
    if (e != 0) return fail(sys_error("readdir", info_.name, e));
    return out;
  }

 private:
  std::shared_ptr<FileSource> src_;
  FileInfo info_;
  bool regular_ = true;
};

// Strips trailing slashes but keeps a lone "/": "/a/b/" gives "b", "/" gives "/", "x" gives "x".
std::string_view base_name(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

}  // namespace

// Trailing slashes are taken off the prefix because every name looked up is appended to it.
// Sorting by path lets open() binary-search, and it keeps all paths below one folder next to each
// other.
EmbeddedFs::EmbeddedFs(std::vector<Entry> files, std::string_view prefix)
    : files_(std::move(files)), prefix_(prefix) {
  while (!prefix_.empty() && prefix_.back() == '/') prefix_.pop_back();
  std::sort(files_.begin(), files_.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
}

Result<std::unique_ptr<OpenFile>> EmbeddedFs::open(std::string_view name) const {
  // Asking for "/" opens the prefix itself, which is the root folder. For example, prefix "web"
  // and name "/css" give "web/css".
  std::string full = prefix_ + std::string(name == "/" ? "" : name);
  auto it = std::lower_bound(files_.begin(), files_.end(), full,
                             [](const Entry& e, const std::string& k) { return e.path < k; });
  if (it != files_.end() && it->path == full) {
    FileInfo fi{std::string(base_name(full)), false, static_cast<int64_t>(it->data.size()), std::nullopt};
    return std::make_unique<EmbeddedFile>(std::move(fi), it->data, std::vector<FileInfo>{});
  }
  // A folder: every path below full + "/" contributes its next element.
  std::string dir = full + "/";
  std::vector<FileInfo> entries;
  for (auto f = std::lower_bound(files_.begin(), files_.end(), dir,
                                 [](const Entry& e, const std::string& k) { return e.path < k; });
       f != files_.end() && f->path.starts_with(dir); ++f) {
    std::string_view rest = f->path.substr(dir.size());
    size_t slash = rest.find('/');
    FileInfo fi;
    fi.name = std::string(rest.substr(0, slash));
    fi.is_dir = slash != std::string_view::npos;
    if (!fi.is_dir) fi.size = static_cast<int64_t>(f->data.size());
    if (entries.empty() || entries.back().name != fi.name) entries.push_back(std::move(fi));
  }
  // No file and no path below it means the name does not exist.
  if (entries.empty()) {
    return fail(Error("open " + std::string(name) + ": file does not exist", ErrKind::NotExist));
  }
  FileInfo fi{std::string(base_name(full)), true, 0, std::nullopt};
  return std::make_unique<EmbeddedFile>(std::move(fi), std::string_view{}, std::move(entries));
}

Result<std::unique_ptr<OpenFile>> DiskFs::open(std::string_view name) const {
  std::string rooted = "/";
  rooted += name;
  // Putting "/" in front gives Clean a rooted path before it is joined under root_. An empty root
  // stands for the current folder.
  std::string path = lib::text::Join(root_.empty() ? "." : root_, lib::text::Clean(rooted));
  // O_NONBLOCK keeps a FIFO or a device from blocking the open. It stays on: reads of a
  // regular file (sendfile, pread) and of a folder do not heed it, and nothing is ever read
  // from anything else, so clearing it would only cost two system calls per answer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int e = errno;
    Error err = sys_error("open", path, e);
    // A path through a file names nothing: 404 like a missing one. A link loop and an
    // over-long name stay failures of their own, answered 500.
    if (e == ENOTDIR) err.kind = ErrKind::NotExist;
    return fail(std::move(err));
  }
  // allow_ judges the open descriptor itself. A refusal looks exactly like a missing file (404),
  // so it reveals nothing about what exists.
  if (allow_ && !allow_(fd)) {
    ::close(fd);
    return fail(Error("open " + path + ": file does not exist", ErrKind::NotExist));
  }

  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return fail(sys_error("stat", path, e));
  }
  // Devices, sockets and pipes are answered with the size stat gives them (0), so their
  // answer is empty and nothing is ever read from them.
  bool regular = S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
  FileInfo fi;
  fi.name = std::string(base_name(path));
  fi.is_dir = S_ISDIR(st.st_mode);
  fi.size = regular ? st.st_size : 0;
  // A time of exactly the Unix epoch stands for "unknown": no Last-Modified, no 304.
  if (st.st_mtim.tv_sec != 0 || st.st_mtim.tv_nsec != 0) fi.mtime = st.st_mtim.tv_sec;
  return std::make_unique<DiskFile>(fd, std::move(fi), regular);
}

// ---------------------------------------------------------------- dates

std::string http_date(std::time_t t) {
  // gmtime_r always gives a UTC broken-down time, whatever the process time zone is.
  struct tm tm;
  ::gmtime_r(&t, &tm);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int year = tm.tm_year + 1900;
  // A year outside 0..9999 does not fit the four-digit template, so it is formatted by snprintf
  // instead.
  if (year < 0 || year > 9999) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], year, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
  }
  // "Mon, 02 Jan 2006 15:04:05 GMT", written digit by digit: every file answer has one or two.
  std::string out = "Sun, 00 Jan 0000 00:00:00 GMT";
  // Writes v right to left into width places starting at at: digits(12, 2006, 4) fills positions
  // 12..15 with "2006".
  auto digits = [&](size_t at, int v, int width) {
    for (int i = width - 1; i >= 0; --i, v /= 10) out[at + static_cast<size_t>(i)] = static_cast<char>('0' + v % 10);
  };
  out.replace(0, 3, kDays[tm.tm_wday]);
  digits(5, tm.tm_mday, 2);
  out.replace(8, 3, kMonths[tm.tm_mon]);
  digits(12, year, 4);
  digits(17, tm.tm_hour, 2);
  digits(20, tm.tm_min, 2);
  digits(23, tm.tm_sec, 2);
  return out;
}

std::optional<std::time_t> parse_http_date(std::string_view s) {
  std::string text(s);
  // IMF-fixdate, RFC 850, ANSI C asctime; the zone of the first two is taken as UTC.
  static constexpr const char* kForms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S %Z",
                                           "%a %b %e %H:%M:%S %Y"};
  for (const char* form : kForms) {
    struct tm tm {};
    // A form counts only if it consumes the whole string; any trailing text makes it try the next
    // form. timegm reads the fields as UTC.
    const char* end = ::strptime(text.c_str(), form, &tm);
    if (end && *end == '\0') return ::timegm(&tm);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- ranges

RangePlan plan_ranges(std::string_view header, int64_t size) {
  RangePlan plan;
  // No Range header gives no ranges and no error, which serve_content answers as a whole-file 200.
  if (header.empty()) return plan;
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) {
    plan.error = RangeError::Invalid;
    return plan;
  }
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  };
  auto number = [](std::string_view v) -> std::optional<int64_t> {
    // A sign is refused before ParseInt sees the value, so "bytes=--5" and "bytes=+1-2" are
    // invalid.
    if (v.empty() || v[0] == '-' || v[0] == '+') return std::nullopt;
    auto n = lib::text::ParseInt(v);
    if (!n) return std::nullopt;
    return *n;
  };
  bool no_overlap = false;
  std::string_view rest = header.substr(kPrefix.size());
  while (true) {
    size_t comma = rest.find(',');
    // Empty pieces, as in "bytes=0-1,,5-", are skipped, not treated as an error.
    std::string_view ra = trim(rest.substr(0, comma));
    if (!ra.empty()) {
      size_t dash = ra.find('-');
      if (dash == std::string_view::npos) {
        plan = {RangeError::Invalid, {}};
        return plan;
      }
      std::string_view start = trim(ra.substr(0, dash)), end = trim(ra.substr(dash + 1));
      ByteRange r;
      if (start.empty()) {
        // A suffix: the last N bytes.
        auto n = number(end);
        if (!n) {
          plan = {RangeError::Invalid, {}};
          return plan;
        }
        // A suffix longer than the file covers all of it. With size 22, "-5" gives start 17 and
        // length 5, and "-100" gives start 0 and length 22.
        int64_t len = std::min(*n, size);
        if (len == 0) {
          // "-0", or any suffix of an empty file, names no byte at all: unsatisfiable,
          // never a 206 with an empty "bytes 22-21/22".
          no_overlap = true;
          if (comma == std::string_view::npos) break;
          rest = rest.substr(comma + 1);
          continue;
        }
        // Length follows from start, so the range always ends at the last byte of the file.
        r.start = size - len;
        r.length = size - r.start;
      } else {
        auto s = number(start);
        if (!s) {
          plan = {RangeError::Invalid, {}};
          return plan;
        }
        if (*s >= size) {
          // Starts past the end: skipped; an error only if nothing else remains.
          no_overlap = true;
          if (comma == std::string_view::npos) break;
          rest = rest.substr(comma + 1);
          continue;
        }
        r.start = *s;
        if (end.empty()) {
          r.length = size - r.start;
        } else {
          auto e = number(end);
          // A start after the end makes the whole header invalid, not just that one range.
          if (!e || r.start > *e) {
            plan = {RangeError::Invalid, {}};
            return plan;
          }
          // An end past the file is clipped to the last byte: with size 22, "10-99" gives length
          // 12.
          int64_t last = std::min(*e, size - 1);
          r.length = last - r.start + 1;
        }
      }
      plan.ranges.push_back(r);
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  // NoOverlap needs at least one skipped range and no kept one; "bytes=30-,0-1" on 22 bytes still
  // yields the 0-1 range.
  if (no_overlap && plan.ranges.empty()) {
    plan.error = RangeError::NoOverlap;
    return plan;
  }
  // Each length is at most the size, so comparing with what is left never overflows, even
  // for sizes near the top of int64_t.
  int64_t sum = 0;
  for (const auto& r : plan.ranges) {
    // When the ranges together ask for more bytes than the file holds, they are all dropped and
    // the whole file is sent. With size 22, "0-21,0-21" fails on the second range, since 22 > 22 -
    // 22.
    if (r.length > size - sum) {
      plan.ranges.clear();
      break;
    }
    sum += r.length;
  }
  return plan;
}

// ---------------------------------------------------------------- conditionals

namespace {

enum class Cond { None, True, False };

// An entity tag at the start of s (after blanks): W/"x" or "x"; the rest after it.
std::pair<std::string_view, std::string_view> scan_etag(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Returns an empty pair unless a quoted tag is found. The tag keeps its quotes and any W/
  // prefix, and the second part is whatever follows the closing quote.
  size_t start = s.starts_with("W/") ? 2 : 0;
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (size_t i = start + 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Every visible byte except '"' may appear inside the quotes; a blank or control byte ends the
    // scan with no tag.
    if (c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80) continue;
    if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
    return {};
  }
  return {};
}

bool etag_strong_match(std::string_view a, std::string_view b) {
  // A weak tag starts with W/ rather than a quote, so it never matches strongly, even against
  // itself.
  return a == b && !a.empty() && a[0] == '"';
}

bool etag_weak_match(std::string_view a, std::string_view b) {
  if (a.starts_with("W/")) a.remove_prefix(2);
  if (b.starts_with("W/")) b.remove_prefix(2);
  return a == b;
}

}  // namespace

// Walks a comma list of tags using weak comparison. "*" matches any tag. The first malformed
// element ends the walk with false, unless an earlier tag already matched.
bool none_match_names(std::string_view header, std::string_view etag) {
  while (true) {
    while (!header.empty() && (header.front() == ' ' || header.front() == '\t')) header.remove_prefix(1);
    if (header.empty()) break;
    if (header[0] == ',') {
      header.remove_prefix(1);
      continue;
    }
    if (header[0] == '*') return true;
    auto [tag, remain] = scan_etag(header);
    if (tag.empty()) break;
    if (etag_weak_match(tag, etag)) return true;
    header = remain;
  }
  return false;
}

namespace {

// Uses strong comparison only. A header with no matching tag, or a malformed one, gives False,
// which becomes 412.
Cond check_if_match(const Request& req, std::string_view etag) {
  std::string_view im = req.headers.get("If-Match");
  if (im.empty()) return Cond::None;
  while (true) {
    while (!im.empty() && (im.front() == ' ' || im.front() == '\t')) im.remove_prefix(1);
    if (im.empty()) break;
    if (im[0] == ',') {
      im.remove_prefix(1);
      continue;
    }
    if (im[0] == '*') return Cond::True;
    auto [tag, remain] = scan_etag(im);
    if (tag.empty()) break;
    if (etag_strong_match(tag, etag)) return Cond::True;
    im = remain;
  }
  return Cond::False;
}

Cond check_if_none_match(const Request& req, std::string_view etag) {
  std::string_view inm = req.headers.get("If-None-Match");
  if (inm.empty()) return Cond::None;
  return none_match_names(inm, etag) ? Cond::False : Cond::True;
}

// An unparsable date, or a file with no known time, leaves the header ignored rather than failing
// the request.
Cond check_if_unmodified_since(const Request& req, std::optional<std::time_t> mtime) {
  std::string_view ius = req.headers.get("If-Unmodified-Since");
  if (ius.empty() || !mtime) return Cond::None;
  auto t = parse_http_date(ius);
  if (!t) return Cond::None;
  return *mtime <= *t ? Cond::True : Cond::False;
}

// Applies only to GET and HEAD. False means the file is no newer than the given date, which
// becomes 304.
Cond check_if_modified_since(const Request& req, std::optional<std::time_t> mtime) {
  if (req.method != Method::Get && req.method != Method::Head) return Cond::None;
  std::string_view ims = req.headers.get("If-Modified-Since");
  if (ims.empty() || !mtime) return Cond::None;
  auto t = parse_http_date(ims);
  if (!t) return Cond::None;
  return *mtime <= *t ? Cond::False : Cond::True;
}

// Any If-Range that does not strictly match gives False, and the caller then drops Range and sends
// the whole file. The tag form needs a strong match; the date form needs the exact modification
// second.
Cond check_if_range(const Request& req, std::string_view etag, std::optional<std::time_t> mtime) {
  if (req.method != Method::Get && req.method != Method::Head) return Cond::None;
  std::string_view ir = req.headers.get("If-Range");
  if (ir.empty()) return Cond::None;
  auto [tag, rest] = scan_etag(ir);
  if (!tag.empty()) return etag_strong_match(tag, etag) ? Cond::True : Cond::False;
  if (!mtime) return Cond::False;
  auto t = parse_http_date(ir);
  if (!t) return Cond::False;
  return *t == *mtime ? Cond::True : Cond::False;
}

// Removes the body headers. Last-Modified is removed only when an Etag stays to identify the
// version.
void not_modified(Response& res) {
  res.headers.erase("Content-Type");
  res.headers.erase("Content-Length");
  res.headers.erase("Content-Encoding");
  if (res.headers.has("Etag")) res.headers.erase("Last-Modified");
  res.status = 304;
  res.body = std::string();
}

void set_last_modified(Response& res, std::optional<std::time_t> mtime) {
  if (mtime) res.headers.set("Last-Modified", http_date(*mtime));
}

// Answers a precondition failure or a 304 and returns true; otherwise gives the Range
// header that still applies.
bool check_preconditions(const Request& req, Response& res, std::optional<std::time_t> mtime,
                         std::string& range) {
  // The tag compared is whatever Etag header the response already carries when serving starts.
  std::string etag(res.headers.get("Etag"));
  Cond ch = check_if_match(req, etag);
  // If-Unmodified-Since is looked at only when there is no If-Match, and If-Modified-Since only
  // when there is no If-None-Match. Each pair is checked in that order.
  if (ch == Cond::None) ch = check_if_unmodified_since(req, mtime);
  if (ch == Cond::False) {
    res.status = 412;
    res.body = std::string();
    return true;
  }
  switch (check_if_none_match(req, etag)) {
    case Cond::False:
      if (req.method == Method::Get || req.method == Method::Head) {
        not_modified(res);
      } else {
        res.status = 412;
        res.body = std::string();
      }
      return true;
    case Cond::None:
      if (check_if_modified_since(req, mtime) == Cond::False) {
        not_modified(res);
        return true;
      }
      break;
    case Cond::True:
      break;
  }
  // Range is kept only after no precondition has ended the request, and is dropped when If-Range
  // fails.
  range = std::string(req.headers.get("Range"));
  if (!range.empty() && check_if_range(req, etag, mtime) == Cond::False) range.clear();
  return false;
}

// ---------------------------------------------------------------- answers

std::string random_boundary() {
  // Thirty random bytes become sixty lowercase hex characters. getrandom is retried after partial
  // reads and EINTR; any other failure throws.
  unsigned char buf[30];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = ::getrandom(buf + got, sizeof buf - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : buf) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string content_range(const ByteRange& r, int64_t size) {
  // The end is inclusive: start 17, length 5, size 22 give "bytes 17-21/22".
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

// "attachment" with the file's name (RFC 6266: the UTF-8 form, every byte but the
// unreserved ones percent-encoded).
std::string attachment(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "attachment; filename*=UTF-8''";
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      // Bytes outside the unreserved set are written as %XX in upper-case hex: "a b.html" becomes
      // "a%20b.html".
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void serve_content(const Request& req, Response& res, OpenFile& file, bool untrusted) {
  const FileInfo& fi = file.info();
  // Last-Modified is set before the checks so a 304 can carry it. not_modified takes it off again
  // when there is an Etag.
  set_last_modified(res, fi.mtime);
  std::string range;
  if (check_preconditions(req, res, fi.mtime, range)) return;

  std::string ctype;
  // A Content-Type already on the response wins over the extension table.
  if (const std::string* have = res.headers.find("Content-Type")) {
    ctype = *have;
  } else {
    ctype = std::string(content_type_by_ext(lib::text::ExtWithDot(fi.name)));
    // Never guessed from the bytes: a guess can say text/html for a file of any name.
    if (ctype.empty()) ctype = "application/octet-stream";
    res.headers.set("Content-Type", ctype);
  }
  // Untrusted content of a type a browser could run as a page is turned into a download.
  if (untrusted && scriptable_type(ctype)) res.headers.set("Content-Disposition", attachment(fi.name));

  int64_t size = fi.size;
  RangePlan plan = plan_ranges(range, size);
  if (plan.error != RangeError::None) {
    if (plan.error == RangeError::NoOverlap) {
      res.headers.set("Content-Range", "bytes */" + std::to_string(size));
    }
    plain_error(res, 416, plan.error == RangeError::NoOverlap ? "invalid range: failed to overlap"
                                                              : "invalid range");
    return;
  }

  FileBody body;
  body.source = file.source();
  // Each piece holds the text sent before its bytes, plus its file range. A single range needs no
  // text, because its Content-Range travels as a header.
  if (plan.ranges.size() == 1) {
    const ByteRange& r = plan.ranges[0];
    res.status = 206;
    res.headers.set("Content-Range", content_range(r, size));
    body.pieces.push_back({"", r.start, r.length});
  } else if (plan.ranges.size() > 1) {
    res.status = 206;
    std::string boundary = random_boundary();
    bool first = true;
    for (const ByteRange& r : plan.ranges) {
      // Every part after the first begins with the CRLF that ends the previous part's bytes. The
      // closing delimiter is its own piece, of length 0.
      std::string head = first ? "--" : "\r\n--";
      first = false;
      head += boundary + "\r\nContent-Range: " + content_range(r, size) + "\r\nContent-Type: " + ctype +
              "\r\n\r\n";
      body.pieces.push_back({std::move(head), r.start, r.length});
    }
    body.pieces.push_back({"\r\n--" + boundary + "--\r\n", 0, 0});
    res.headers.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  } else {
    res.status = 200;
    body.pieces.push_back({"", 0, size});
  }
  // Only answers that reach this point advertise ranges; the 304, 412 and 416 answers above return
  // earlier.
  res.headers.set("Accept-Ranges", "bytes");
  res.body = std::move(body);
}

// Errors of any other kind, such as a link loop or a name that is too long, answer 500.
void open_error(Response& res, const Error& err) {
  if (err.is(ErrKind::NotExist)) {
    plain_error(res, 404, "404 page not found");
  } else if (err.is(ErrKind::Permission)) {
    plain_error(res, 403, "403 Forbidden");
  } else {
    plain_error(res, 500, "500 Internal Server Error");
  }
}

// A redirect relative to the request's own URL. A first element with a ':' gets "./" in
// front: a folder named "https:evil.example" must not read as another site.
void local_redirect(const Request& req, Response& res, std::string_view target) {
  std::string location = relative_href(target);
  // The query string is carried over, so the redirected URL keeps its parameters.
  if (!req.raw_query.empty()) location += "?" + req.raw_query;
  res.status = 301;
  res.headers.set("Location", location);
  res.body = std::string();
}

void dir_list(Response& res, OpenFile& dir) {
  auto entries = dir.list();
  if (!entries) {
    plain_error(res, 500, "Error reading directory");
    return;
  }
  // Entries are sorted by name; folders get a trailing '/'. Both the link and the visible text are
  // HTML-escaped.
  std::sort(entries->begin(), entries->end(), [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
  std::string out = "<pre>\n";
  for (const FileInfo& e : *entries) {
    std::string name = e.name + (e.is_dir ? "/" : "");
    out += "<a href=\"" + html_escape(relative_href(name)) + "\">" + html_escape(name) + "</a>\n";
  }
  out += "</pre>\n";
  write_body(res, 200, std::move(out), "text/html; charset=utf-8");
}

void serve_file(const Request& req, Response& res, const FileSystem& fs, std::string_view name,
                std::string_view url_path, bool redirect_both_ways, bool untrusted = false) {
  // Refuses a path with a NUL byte or a ".." element before anything is opened.
  if (invalid_url_path(req.path)) {
    plain_error(res, 400, "invalid URL path");
    return;
  }
  constexpr std::string_view kIndex = "/index.html";
  // A request for .../index.html is sent to its folder URL, which is where the index is served
  // from.
  if (url_path.ends_with(kIndex)) {
    local_redirect(req, res, "./");
    return;
  }
  auto opened = fs.open(name);
  if (!opened) {
    open_error(res, opened.error());
    return;
  }
  std::unique_ptr<OpenFile> f = std::move(*opened);
  bool is_dir = f->info().is_dir;
  // Only serve_fs turns this on. A folder asked for without a slash goes to "name/", so "/docs"
  // gives Location "docs/". A file asked for with a slash goes to "../name", so "/a.txt/" gives
  // "../a.txt".
  if (redirect_both_ways) {
    if (is_dir && !url_path.ends_with('/')) {
      local_redirect(req, res, std::string(base_name(url_path)) + "/");
      return;
    }
    if (!is_dir && url_path.ends_with('/')) {
      local_redirect(req, res, "../" + std::string(base_name(url_path)));
      return;
    }
  }
  if (is_dir) {
    // Even without redirect_both_ways, a folder always needs a trailing slash, so the relative
    // links in its listing resolve inside it.
    if (url_path.empty() || !url_path.ends_with('/')) {
      local_redirect(req, res, std::string(base_name(url_path)) + "/");
      return;
    }
    std::string_view dir = name;
    while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
    // The folder is served as its index.html only when that name opens and is not itself a folder.
    // Otherwise the listing is sent.
    auto index = fs.open(std::string(dir) + std::string(kIndex));
    if (index && !(*index)->info().is_dir) f = std::move(*index);
  }
  if (f->info().is_dir) {
    // A listing has no tag, so If-Modified-Since is the only precondition it honours.
    if (check_if_modified_since(req, f->info().mtime) == Cond::False) {
      not_modified(res);
      return;
    }
    set_last_modified(res, f->info().mtime);
    dir_list(res, *f);
    return;
  }
  serve_content(req, res, *f, untrusted);
}

}  // namespace

bool invalid_url_path(std::string_view path) {
  return path.find('\0') != std::string_view::npos || lib::text::HasDotDot(path, "/\\");
}

void serve_fs(const Request& req, Response& res, const FileSystem& fs, std::string_view name) {
  std::string upath;
  // The name is made rooted first. The uncleaned form feeds serve_file's slash and index checks;
  // the cleaned form is what gets opened.
  if (name.empty() || name[0] != '/') upath = "/";
  upath += name;
  std::string cleaned = lib::text::Clean(upath);
  serve_file(req, res, fs, cleaned, upath, true);
}

void serve_path(const Request& req, Response& res, std::string_view path, const PathOptions& options) {
  // Splits at the last slash into a folder that keeps its slash and a file name: "/srv/m/a.mp4"
  // gives "/srv/m/" and "a.mp4". A DiskFs rooted at that folder then opens only the file.
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string_view::npos ? "" : std::string(path.substr(0, slash + 1));
  std::string file = slash == std::string_view::npos ? std::string(path) : std::string(path.substr(slash + 1));
  DiskFs fs(dir, options.allow);
  serve_file(req, res, fs, file, req.path, false, options.untrusted);
}

void set_untrusted_headers(Response& res) {
  // nosniff keeps browsers from guessing another type, and the sandbox policy denies the page
  // scripts and its own origin.
  res.headers.set("X-Content-Type-Options", "nosniff");
  res.headers.set("Content-Security-Policy", "sandbox");
}

bool scriptable_type(std::string_view content_type) {
  // Compares only the part before any ';', without trailing spaces and ignoring case, so
  // "image/svg+xml; charset=x" counts as scriptable.
  std::string_view essence = content_type.substr(0, content_type.find(';'));
  while (!essence.empty() && essence.back() == ' ') essence.remove_suffix(1);
  static constexpr std::string_view kScriptable[] = {"text/html", "application/xhtml+xml", "image/svg+xml",
                                                     "text/xml", "application/xml", "text/xsl"};
  for (auto t : kScriptable) {
    if (iequals(essence, t)) return true;
  }
  // Every other XML type (application/rss+xml, ...) is opened as XML too.
  return essence.size() > 4 && iequals(essence.substr(essence.size() - 4), "+xml");
}

}  // namespace lib::web
