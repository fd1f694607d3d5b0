#include "service/scrape/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <algorithm>
#include <span>
#include <utility>

#include "configs/configs.hpp"
#include "gen/catalogue_query/catalogue_query.hpp"
#include "lib/curl/curl.hpp"
#include "lib/text/path.hpp"
#include "lib/text/strconv.hpp"
#include "lib/web/url.hpp"
#include "pkgs/file/file.hpp"
#include "pkgs/log/log.hpp"
#include "pkgs/tmdb_access/tmdb_access.hpp"
#include "service/ffmpeg/extract.hpp"
#include "service/scrape/catalogue_keys.hpp"

namespace service::scrape {
namespace {

using lib::fail;

std::mutex limits_mu;
CoverLimits limits_now;

std::string cover_folder() { return configs::AppConfig.Tmp.Cover(); }

// ---------------------------------------------------------------- temporary covers

std::atomic<uint64_t> temp_counter{0};

// A new file of the cover folder, made 0666 before the umask, removed with the object unless
// kept.
class TempCover {
 public:
  static lib::Result<TempCover> create(std::string_view name) {
    std::string base(name);
    if (base.ends_with(".jpg")) base.resize(base.size() - 4);
    const std::string path = lib::text::Join(
        cover_folder(), "." + base + "." + lib::text::itoa(::getpid()) + "." +
                            std::to_string(temp_counter.fetch_add(1, std::memory_order_relaxed)) + ".jpg");
    int fd;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(lib::sys_error("open", path, errno));
    return TempCover(path, fd);
  }

  TempCover(TempCover&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) { o.path_.clear(); }
  TempCover& operator=(TempCover&&) = delete;
  TempCover(const TempCover&) = delete;
  ~TempCover() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  const std::string& path() const { return path_; }

  lib::Status write(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(lib::sys_error("write", path_, errno));
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  // Closes the file (a failed close is a failed write) and leaves it on disk.
  lib::Result<std::string> keep() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) return fail(lib::sys_error("close", path_, errno));
    return std::exchange(path_, std::string());
  }

  // For a file another program writes: closed now, still removed unless kept.
  void close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  TempCover(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// ".<key>.<pid>.<n>.jpg", the pid given back.
std::optional<std::string_view> temp_pid(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(".jpg")) return std::nullopt;
  std::string_view s = name.substr(1, name.size() - 5);
  const size_t n_dot = s.rfind('.');
  if (n_dot == std::string_view::npos || !is_digits(s.substr(n_dot + 1))) return std::nullopt;
  s = s.substr(0, n_dot);
  const size_t pid_dot = s.rfind('.');
  if (pid_dot == std::string_view::npos || pid_dot == 0 || !is_digits(s.substr(pid_dot + 1))) return std::nullopt;
  for (char c : s.substr(0, pid_dot))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
  return name.substr(1 + pid_dot + 1, n_dot - pid_dot - 1);
}

// ---------------------------------------------------------------- addresses

// A scheme: a letter, then letters, digits, "+", "-" or ".", up to a ":".
bool has_scheme(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) continue;
    return c == ':' && i > 0;
  }
  return false;
}

// Whether the first bytes of a file are those of a picture format (JPEG, PNG, GIF, WebP,
// BMP, TIFF, AVIF/HEIF): an error page or a text saved under a poster's name is no cover.
bool looks_like_image(std::string_view b) {
  auto at = [&](size_t i, std::string_view m) { return b.size() >= i + m.size() && b.substr(i, m.size()) == m; };
  return at(0, "\xff\xd8\xff") || at(0, "\x89PNG\r\n\x1a\n") || at(0, "GIF87a") || at(0, "GIF89a") ||
         (at(0, "RIFF") && at(8, "WEBP")) || at(0, "BM") || at(0, std::string_view("II*\0", 4)) ||
         at(0, std::string_view("MM\0*", 4)) || at(4, "ftyp");
}

// ---------------------------------------------------------------- the cover makers

const lib::curl::Client& cover_client() {
  static const lib::curl::Client client;
  return client;
}

void warn(const lib::Error& e) { pkgs::log::SysLogger()->warn(e.msg); }

// The mark of a cover whose download failed for the moment: "<GV>.retry", empty.
std::string retry_mark(std::string_view gv) { return lib::text::Join(cover_folder(), std::string(gv) + ".retry"); }

void mark_retry(std::string_view gv) {
  const std::string path = retry_mark(gv);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return warn(lib::sys_error("open", path, errno));
  ::close(fd);
}

// The first poster (an episode's first still) of the entry's TMDB images, "" when the call
// fails or there is none.
std::string tmdb_image(const Product& e) {
  const auto& t = pkgs::tmdb_access::Tmdb;
  auto first = [](const auto& images) -> std::string { return images.empty() ? std::string() : images[0].file_path; };
  if (e.Type == kTypeTv) {
    if (auto r = t.GetTvImages(e.TmdbID)) return first(r->posters);
  } else if (e.Type == kTypeMovie) {
    if (auto r = t.GetMovieImages(e.TmdbID)) return first(r->posters);
  } else if (e.Type == kTypeSeason) {
    if (auto r = t.GetTvSeasonImages(e.TmdbID, e.SeasonNumber)) return first(r->posters);
  } else if (e.Type == kTypeEpisode) {
    // An episode entry keeps no season number of its own: its season's is the one asked for.
    int64_t season = e.SeasonNumber;
    if (season == 0 && e.ParentID) {
      const auto& p = gen::catalogue_query::ProductTable;
      if (auto parent = p.Select(p.SeasonNumber).Where(p.ID.Eq(*e.ParentID)).First()) season = parent->SeasonNumber;
    }
    if (auto r = t.GetTvEpisodesImages(e.TmdbID, season, e.EpisodeNumber)) return first(r->stills);
  } else if (e.Type == kTypeCollection) {
    if (auto r = t.GetCollectionImages(e.TmdbID)) return first(r->posters);
  }
  return {};
}

// The temporary cover of one entry, "" when none was made.
std::string make_cover(const Product& e, const std::string& source) {
  const std::string& name = e.Cover;
  auto taken = [](lib::Result<std::string> r) {
    if (r) return std::move(*r);
    warn(r.error());
    return std::string();
  };
  if (!source.empty()) {
    if (isURL(source)) {
      auto got = DownloadCover(source, name);
      if (!got && !got.error().is(lib::ErrKind::NotFound)) mark_retry(e.GV);
      return taken(std::move(got));
    }
    if (pkgs::file::IsExist(source) && pkgs::file::IsImage(source)) return taken(CopyCover(source, name));
  }
  if (e.TmdbID > 0) {
    const std::string file = tmdb_image(e);
    if (!file.empty()) return taken(DownloadCover(pkgs::tmdb_access::Tmdb.Cover(file), name));
  }
  if (e.Type == kTypeMovie || e.Type == kTypeEpisode) {
    // A frame that cannot be had is no failure worth a line: the entry just has no cover.
    auto grabbed = FfmpegGenCover(e.Path, name);
    if (grabbed && *grabbed) return std::move(**grabbed);
  }
  return {};
}

}  // namespace

CoverLimits coverLimits() {
  std::lock_guard lock(limits_mu);
  return limits_now;
}

void SetCoverLimits(const CoverLimits& l) {
  std::lock_guard lock(limits_mu);
  limits_now = l;
}

std::string CoverFileName(std::string_view gv) { return std::string(gv) + ".jpg"; }
std::string CoverPATH(std::string_view name) { return lib::text::Join(cover_folder(), name); }

lib::Result<Product> Query(std::string_view key) {
  const auto& t = gen::catalogue_query::ProductTable;
  return t.Where(t.GV.Eq(std::string(key))).First();
}

namespace {

// The ids in pieces small enough for one statement's parameters.
template <class F>
lib::Status in_pieces(const std::vector<int64_t>& ids, F f) {
  constexpr size_t kPiece = 500;
  for (size_t i = 0; i < ids.size(); i += kPiece) {
    const std::vector<int64_t> piece(ids.begin() + static_cast<ptrdiff_t>(i),
                                     ids.begin() + static_cast<ptrdiff_t>(std::min(ids.size(), i + kPiece)));
    TRY(f(piece));
  }
  return {};
}

// Deletes the entries with their genre and tag rows inside tx.
lib::Status remove_rows(gen::catalogue_query::Query& tx, const std::vector<int64_t>& ids) {
  return in_pieces(ids, [&](const std::vector<int64_t>& piece) -> lib::Status {
    TRY(tx.ProductGenre.Where(tx.ProductGenre.ProductID.In(piece)).Delete());
    TRY(tx.ProductTag.Where(tx.ProductTag.ProductID.In(piece)).Delete());
    TRY(tx.Product.Where(tx.Product.ID.In(piece)).Delete());
    return {};
  });
}

// The cover files of removed entries; a file that is not there is no failure.
lib::Status remove_covers(const std::vector<std::string>& keys) {
  std::vector<lib::Error> errs;
  for (const auto& k : keys) {
    if (k.empty()) continue;
    const std::string path = CoverPATH(CoverFileName(k));
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) errs.push_back(lib::sys_error("remove", path, errno));
    ::unlink(retry_mark(k).c_str());  // there is rarely one
  }
  if (auto e = lib::join_errors(errs)) return fail(std::move(*e));
  return {};
}

// The entries under the key and, to the given depth, their children.
lib::Status remove_keyed(std::string_view key, int depth) {
  std::vector<std::string> keys;
  TRY(gen::catalogue_query::Q.Transaction([&](gen::catalogue_query::Query& tx) -> lib::Status {
    auto& t = tx.Product;
    std::vector<int64_t> all, level;
    for (auto& p : TRY(t.Select(t.ID, t.GV).Where(t.GV.Eq(std::string(key))).Find())) {
      level.push_back(p.ID);
      keys.push_back(std::move(p.GV));
    }
    for (int d = 0; !level.empty(); ++d) {
      all.insert(all.end(), level.begin(), level.end());
      if (d == depth) break;
      std::vector<int64_t> next;
      for (auto& p : TRY(t.Select(t.ID, t.GV).Where(t.ParentID.In(level)).Find())) {
        next.push_back(p.ID);
        keys.push_back(std::move(p.GV));
      }
      level = std::move(next);
    }
    return remove_rows(tx, all);
  }));
  return remove_covers(keys);
}

}  // namespace

lib::Status Delete(std::string_view key) { return remove_keyed(key, 0); }

lib::Status DeleteWithChildren(std::string_view key) { return remove_keyed(key, 2); }

lib::Status DeleteMoviesIn(int64_t media_id, const std::string& folder) {
  const auto& t = gen::catalogue_query::ProductTable;
  const auto movies =
      TRY(t.Select(t.ID, t.GV, t.Path).Where(t.MediaID.Eq(media_id), t.Type.Eq(std::string(kTypeMovie))).Find());
  const std::string below = lib::text::Clean(folder) + "/";
  std::vector<Product> inside;
  for (const auto& p : movies)
    if (p.Path.starts_with(below)) inside.push_back(p);
  return Remove(inside);
}

lib::Status Remove(const std::vector<Product>& entries) {
  if (entries.empty()) return {};
  std::vector<int64_t> ids;
  std::vector<std::string> keys;
  for (const auto& e : entries) {
    ids.push_back(e.ID);
    keys.push_back(e.GV);
  }
  TRY(gen::catalogue_query::Q.Transaction([&](gen::catalogue_query::Query& tx) { return remove_rows(tx, ids); }));
  return remove_covers(keys);
}

lib::Status Insert(Product& entry) {
  std::vector<Product> one{std::move(entry)};
  auto st = Insert(one);
  entry = std::move(one.front());
  return st;
}

namespace {

// The kept entries of this thread's innermost batch, with their temporary covers.
struct Kept {
  std::vector<Product> entries;
  std::vector<std::string> temps;
};
thread_local WriteBatch* current_batch = nullptr;
thread_local std::vector<Kept> kept_stack;

// Writes the entries in one create, then gives the covers made for them their names; a
// create that fails removes them.
lib::Status write_entries(std::vector<Product>& entries, const std::vector<std::string>& temps) {
  if (entries.empty()) return {};
  auto created = gen::catalogue_query::ProductTable.Create(std::span<Product>(entries));
  for (size_t i = 0; i < entries.size(); ++i) {
    if (temps[i].empty()) continue;
    if (created) {
      const std::string to = CoverPATH(entries[i].Cover);
      if (::rename(temps[i].c_str(), to.c_str()) == 0) {
        ::unlink(retry_mark(entries[i].GV).c_str());  // left by an earlier try whose write failed
        continue;
      }
      const int e = errno;
      warn(lib::Error("rename " + temps[i] + " " + to + ": " + lib::errno_text(e), lib::errno_kind(e), e));
    }
    ::unlink(temps[i].c_str());
  }
  return created;
}

}  // namespace

lib::Status Insert(std::vector<Product>& entries) {
  std::vector<std::string> temps(entries.size());
  bool keepable = current_batch != nullptr;
  for (size_t i = 0; i < entries.size(); ++i) {
    Product& e = entries[i];
    const std::string source = std::move(e.Cover);
    e.Pic = source;
    e.Cover = CoverFileName(e.GV);
    // A key is letters and digits; without one there is no name to give a file.
    if (!e.GV.empty()) temps[i] = make_cover(e, source);
    // The entry names a cover only when it has one: pages then ask for none that is missing.
    if (temps[i].empty()) e.Cover.clear();
    keepable = keepable && (e.Type == kTypeMovie || e.Type == kTypeEpisode);
  }
  if (entries.empty()) return {};
  if (keepable) {
    Kept& k = kept_stack.back();
    for (size_t i = 0; i < entries.size(); ++i) {
      k.entries.push_back(entries[i]);
      k.temps.push_back(std::move(temps[i]));
    }
    return {};
  }
  return write_entries(entries, temps);
}

WriteBatch::WriteBatch() : outer_(current_batch) {
  current_batch = this;
  kept_stack.emplace_back();
}

WriteBatch::~WriteBatch() {
  if (auto st = Flush(); !st) pkgs::log::SysLogger()->error("write entries", {pkgs::log::bad(st.error())});
  kept_stack.pop_back();
  current_batch = outer_;
}

size_t WriteBatch::size() const { return kept_stack.back().entries.size(); }

lib::Status WriteBatch::Flush() {
  Kept k = std::exchange(kept_stack.back(), Kept{});
  return write_entries(k.entries, k.temps);
}

bool CoverToRetry(const Product& e) {
  if (e.GV.empty() || !isURL(e.Pic)) return false;
  struct stat st {};
  return ::stat(retry_mark(e.GV).c_str(), &st) == 0;
}

lib::Status RetryCover(const Product& e) {
  const std::string name = CoverFileName(e.GV);
  auto temp = DownloadCover(e.Pic, name);
  if (!temp) {
    if (temp.error().is(lib::ErrKind::NotFound)) ::unlink(retry_mark(e.GV).c_str());
    return fail(temp.error());
  }
  const std::string to = CoverPATH(name);
  if (::rename(temp->c_str(), to.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp->c_str());
    return fail(lib::Error("rename " + *temp + " " + to + ": " + lib::errno_text(err), lib::errno_kind(err), err));
  }
  ::unlink(retry_mark(e.GV).c_str());
  if (e.Cover.empty()) {
    const auto& t = gen::catalogue_query::ProductTable;
    TRY(t.Where(t.ID.Eq(e.ID)).UpdateSimple(t.Cover.Value(name)));
  }
  return {};
}

lib::Result<std::string> DownloadCover(std::string_view url, std::string_view name) {
  if (url.empty() || name.empty()) return fail("url or filenae is empty");
  TRY(pkgs::file::MkdirAll(cover_folder()));
  TempCover file = TRY(TempCover::create(name));
  const CoverLimits l = coverLimits();

  lib::curl::Request req;
  // libcurl refuses a raw blank in an address; other bytes it escapes itself.
  for (char c : url) {
    if (c == ' ')
      req.url += "%20";
    else
      req.url.push_back(c);
  }
  req.protocols = "http,https";
  req.max_redirects = l.max_redirects;
  req.timeout = l.total;
  req.connect_timeout = l.connect;
  req.max_body = static_cast<size_t>(l.max_bytes);
  req.refuse_long_length = true;
  // No setting comes from the environment, proxies included.
  req.proxy = lib::curl::Proxy::none();
  long status = 0;
  std::string head;  // the first bytes, to tell a picture
  std::optional<lib::Error> write_error;
  req.on_header = [&](const lib::curl::HeaderField& h) {
    if (h.name.empty()) status = h.status;
    return true;
  };
  req.on_body = [&](std::string_view piece) {
    // The body of an answer that is no success is not wanted at all.
    if (status < 200 || status > 299) return false;
    if (head.size() < 16) head.append(piece.substr(0, 16 - head.size()));
    auto st = file.write(piece);
    if (!st) write_error = st.error();
    return st.has_value();
  };
  const lib::curl::Answer ans = cover_client().get(req);
  if (ans.status != 0 && (ans.status < 200 || ans.status > 299)) {
    // An address the server refuses for good is not tried again; one that is busy or failing
    // for the moment is.
    const bool lasting = ans.status < 500 && ans.status != 408 && ans.status != 429;
    return fail("The requested URL returned error: " + lib::text::itoa(ans.status),
                lasting ? lib::ErrKind::NotFound : lib::ErrKind::Other);
  }
  if (write_error) return fail(*write_error);
  if (ans.failure) {
    if (ans.failure->body_too_large) return fail("Maximum file size exceeded");
    return fail(ans.failure->reason);
  }
  if (!looks_like_image(head)) return fail("cover " + std::string(url) + " is no picture", lib::ErrKind::NotFound);
  return file.keep();
}

lib::Result<std::string> CopyCover(const std::string& source, std::string_view name) {
  const pkgs::file::RegularFile from = TRY(pkgs::file::OpenRegular(source, coverLimits().max_bytes));
  TRY(pkgs::file::MkdirAll(cover_folder()));
  TempCover file = TRY(TempCover::create(name));
  std::string head;
  TRY(from.ReadTo([&](std::string_view piece) {
    if (head.size() < 16) head.append(piece.substr(0, 16 - head.size()));
    return file.write(piece);
  }));
  if (!looks_like_image(head)) return fail("cover " + source + " is no picture", lib::ErrKind::NotFound);
  return file.keep();
}

lib::Result<std::optional<std::string>> FfmpegGenCover(const std::string& video, std::string_view name) {
  if (!pkgs::file::IsVideo(video)) return std::optional<std::string>();
  TRY(pkgs::file::MkdirAll(cover_folder()));
  // Made first so that the name is this call's alone; ffmpeg then writes over it.
  TempCover file = TRY(TempCover::create(name));
  file.close();
  TRY(service::ffmpeg::Cover(video, file.path()));
  return std::optional<std::string>(TRY(file.keep()));
}

bool isURL(std::string_view source) {
  // An address is what the URL parser of the HTTP layer accepts, with a scheme.
  return has_scheme(source) && lib::web::check_url_reference(source).has_value();
}

lib::Status RemoveCoverTemps(CoverTemps which) {
  const std::string folder = cover_folder();
  const std::string own = lib::text::itoa(::getpid());
  return pkgs::file::RemoveEntries(folder, [&](std::string_view n) {
    auto pid = temp_pid(n);
    return pid && (which == CoverTemps::kAll || *pid != own);
  });
}

}  // namespace service::scrape
