#include "service/scrape/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <span>
#include <utility>

#include "configs/configs.hpp"
#include "gen/mquery/mquery.hpp"
#include "lib/curl/curl.hpp"
#include "lib/text/path.hpp"
#include "lib/text/strconv.hpp"
#include "lib/web/url.hpp"
#include "pkgs/file/file.hpp"
#include "pkgs/loger/loger.hpp"
#include "pkgs/tmdber/tmdber.hpp"
#include "service/ffmpeg/extract.hpp"
#include "service/scrape/gv.hpp"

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

// ---------------------------------------------------------------- the cover makers

const lib::curl::Client& cover_client() {
  static const lib::curl::Client client;
  return client;
}

void warn(const lib::Error& e) { pkgs::loger::SysLogger()->warn(e.msg); }

// The first poster (an episode's first still) of the entry's TMDB images, "" when the call
// fails or there is none.
std::string tmdb_image(const Product& e) {
  const auto& t = pkgs::tmdber::Tmdb;
  auto first = [](const auto& images) -> std::string { return images.empty() ? std::string() : images[0].file_path; };
  if (e.Type == kTypeTv) {
    if (auto r = t.GetTvImages(e.TmdbID)) return first(r->posters);
  } else if (e.Type == kTypeMovie) {
    if (auto r = t.GetMovieImages(e.TmdbID)) return first(r->posters);
  } else if (e.Type == kTypeSeason) {
    if (auto r = t.GetTvSeasonImages(e.TmdbID, e.SeasonNumber)) return first(r->posters);
  } else if (e.Type == kTypeEpisode) {
    if (auto r = t.GetTvEpisodesImages(e.TmdbID, e.SeasonNumber, e.EpisodeNumber)) return first(r->stills);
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
    if (isURL(source)) return taken(DownloadCover(source, name));
    if (pkgs::file::IsExist(source) && pkgs::file::IsImage(source)) return taken(CopyCover(source, name));
  }
  if (e.TmdbID > 0) {
    const std::string file = tmdb_image(e);
    if (!file.empty()) return taken(DownloadCover(pkgs::tmdber::Tmdb.Cover(file), name));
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
  const auto& t = gen::mquery::ProductTable;
  return t.Where(t.GV.Eq(std::string(key))).First();
}

lib::Status Delete(std::string_view key) {
  const auto& t = gen::mquery::ProductTable;
  TRY(t.Where(t.GV.Eq(std::string(key))).Delete());
  return {};
}

lib::Status DeleteWithChildren(std::string_view key) {
  return gen::mquery::Q.Transaction([&](gen::mquery::Query& tx) -> lib::Status {
    auto& t = tx.Product;
    std::vector<int64_t> all, level;
    for (const auto& p : TRY(t.Select(t.ID).Where(t.GV.Eq(std::string(key))).Find())) level.push_back(p.ID);
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
      all.insert(all.end(), level.begin(), level.end());
      if (depth == 2) break;
      std::vector<int64_t> next;
      for (const auto& p : TRY(t.Select(t.ID).Where(t.ParentID.In(level)).Find())) next.push_back(p.ID);
      level = std::move(next);
    }
    if (!all.empty()) TRY(t.Where(t.ID.In(all)).Delete());
    return {};
  });
}

lib::Status Insert(Product& entry) {
  std::vector<Product> one{std::move(entry)};
  auto st = Insert(one);
  entry = std::move(one.front());
  return st;
}

lib::Status Insert(std::vector<Product>& entries) {
  std::vector<std::string> temps(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    Product& e = entries[i];
    const std::string source = std::move(e.Cover);
    e.Pic = source;
    e.Cover = CoverFileName(e.GV);
    // A key is letters and digits; without one there is no name to give a file.
    if (!e.GV.empty()) temps[i] = make_cover(e, source);
  }
  if (entries.empty()) return {};
  auto created = gen::mquery::ProductTable.Create(std::span<Product>(entries));
  for (size_t i = 0; i < entries.size(); ++i) {
    if (temps[i].empty()) continue;
    if (created) {
      const std::string to = CoverPATH(entries[i].Cover);
      if (::rename(temps[i].c_str(), to.c_str()) == 0) continue;
      const int e = errno;
      warn(lib::Error("rename " + temps[i] + " " + to + ": " + lib::errno_text(e), lib::errno_kind(e), e));
    }
    ::unlink(temps[i].c_str());
  }
  return created;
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
  std::optional<lib::Error> write_error;
  req.on_header = [&](const lib::curl::HeaderField& h) {
    if (h.name.empty()) status = h.status;
    return true;
  };
  req.on_body = [&](std::string_view piece) {
    // The body of an answer that is no success is not wanted at all.
    if (status < 200 || status > 299) return false;
    auto st = file.write(piece);
    if (!st) write_error = st.error();
    return st.has_value();
  };
  const lib::curl::Answer ans = cover_client().get(req);
  if (ans.status != 0 && (ans.status < 200 || ans.status > 299))
    return fail("The requested URL returned error: " + lib::text::itoa(ans.status));
  if (write_error) return fail(*write_error);
  if (ans.failure) {
    if (ans.failure->body_too_large) return fail("Maximum file size exceeded");
    return fail(ans.failure->reason);
  }
  return file.keep();
}

lib::Result<std::string> CopyCover(const std::string& source, std::string_view name) {
  const pkgs::file::RegularFile from = TRY(pkgs::file::OpenRegular(source, coverLimits().max_bytes));
  TRY(pkgs::file::MkdirAll(cover_folder()));
  TempCover file = TRY(TempCover::create(name));
  TRY(from.ReadTo([&](std::string_view piece) { return file.write(piece); }));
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
