#include "scrape_case.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "configs/configs.hpp"
#include "data/library_db/library_db.hpp"
#include "gen/catalogue_query/catalogue_query.hpp"
#include "gen/library_query/library_query.hpp"
#include "lib/curl/curl.hpp"
#include "lib/image/image.hpp"
#include "pkgs/tmdb_access/tmdb_access.hpp"
#include "service/scrape/store.hpp"
#include "service/storage/settings.hpp"

namespace scrapetest {
namespace {

// Evaluated once during static initialisation, before any case runs; SetUp only asserts the stored
// result, so a failed init fails each case instead of aborting the binary.
const bool libraries_ready = [] { return lib::curl::global_init().has_value() && lib::image::init().has_value(); }();

// Runs ffmpeg in a folder; throws when it fails.
void make(const std::string& dir, std::vector<std::string> args) {
  // The leading flags keep ffmpeg off stdin, silence all but errors and let -y overwrite an
  // output, so a call never stops at a prompt.
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::RunOptions o;
  o.cwd = dir;
  // A hung encoder fails the fixture after two minutes instead of stalling the whole run.
  o.timeout_seconds = 120;
  auto r = testsupport::run(argv, o);
  if (r.status != 0) throw std::runtime_error("making a fixture failed: " + r.err);
}

// The fixture folder, filled once per build folder under a lock (CTest runs cases at once).
const std::string& fixture_dir() {
  // A function-local static, so the lambda runs once per process; the flock orders the processes,
  // and the ready marker tells a later one that the work is already done.
  static const std::string dir = [] {
    const std::string base = testsupport::binary_dir() + "/test-media/scrape-1";
    std::filesystem::create_directories(std::filesystem::path(base).parent_path());
    // The lock file sits beside the fixture folder, not in it, because the folder itself is
    // deleted and later replaced by a rename.
    const int lock = ::open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock the fixture folder");
    if (!testsupport::exists(base + "/ready")) {
      // Building in a pid-suffixed folder and renaming it into place means a crash midway never
      // leaves a half-filled folder under the final name; a leftover base without ready is removed
      // here first.
      const std::string work = base + ".part-" + std::to_string(::getpid());
      testsupport::remove_all(work);
      testsupport::remove_all(base);
      std::filesystem::create_directories(work);
      make(work, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=5:duration=2", "-c:v", "mpeg4", "v.mkv"});
      make(work, {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=1:duration=1", "-frames:v", "1", "p.png"});
      // The marker is written last, inside the work folder, so it appears under the final name
      // only together with both fixtures.
      FILE* f = std::fopen((work + "/ready").c_str(), "w");
      if (f) std::fclose(f);
      std::filesystem::rename(work, base);
    }
    ::close(lock);
    return base;
  }();
  return dir;
}

}  // namespace

// Built on first use, which also triggers the fixture build; the reference stays valid for the
// whole process.
const std::string& video_fixture() {
  static const std::string p = fixture_dir() + "/v.mkv";
  return p;
}

const std::string& png_fixture() {
  static const std::string p = fixture_dir() + "/p.png";
  return p;
}

// ffprobe prints the first video stream as "width,height", e.g. "780,1170" gives {780, 1170}; a
// failed run or output that does not parse as two numbers gives {0, 0}.
std::pair<int, int> picture_size(const std::string& path) {
  auto r = testsupport::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=width,height", "-of", "csv=p=0", path});
  int w = 0, h = 0;
  if (r.status != 0 || std::sscanf(r.out.c_str(), "%d,%d", &w, &h) != 2) return {0, 0};
  return {w, h};
}

void ScrapeCase::SetUp() {
  ASSERT_TRUE(libraries_ready);
  // A proxy named in the environment is never used: covers still reach the stand-in.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  auto opened = data::catalogue_db::NewORM(dir.mkdir("db"), false);
  ASSERT_TRUE(opened) << opened.error().msg;
  gen::catalogue_query::SetDefault(*opened);
  // The library database too, which the service of the libraries reads and writes.
  auto library = data::library_db::NewORM(dir.join("db"), false);
  ASSERT_TRUE(library) << library.error().msg;
  gen::library_query::SetDefault(*library);
  tmp = dir.mkdir("tmp");
  // The process-wide temporary folder points into this case's folder, so covers land in tmp/cover,
  // which cover_files and cover_path read.
  configs::AppConfig.Tmp = configs::Tmp(tmp);
  ASSERT_TRUE(configs::AppConfig.Tmp.MkdirAll());
  tmdb::ClientConfig cfg = pkgs::tmdb_access::DefaultConfig();
  cfg.timeout = std::chrono::seconds(60);  // never reached on a loaded machine
  pkgs::tmdb_access::Tmdb = pkgs::tmdb_access::New(tmdb.api_base(), tmdb.image_base(), cfg);
  service::storage::FfmpegSettings s;
  s.FfmpegPath = "ffmpeg";
  s.FfprobePath = "ffprobe";
  s.FfmpegOK = true;
  s.FfprobeOK = true;
  service::storage::SetFfmpegSettings(std::move(s));
  // Resetting the limits here and in TearDown keeps a case that tightens CoverLimits from leaking
  // into the next one.
  service::scrape::SetCoverLimits({});
  syslog = std::make_unique<testsupport::SysLogCapture>();
}

void ScrapeCase::TearDown() {
  syslog.reset();
  service::scrape::SetCoverLimits({});
}

void ScrapeCase::without_frames() {
  // Copies the current settings and swaps only the ffmpeg path, so ffprobe stays the real tool.
  service::storage::FfmpegSettings s = *service::storage::Ffmpeg();
  s.FfmpegPath = "/bin/false";
  service::storage::SetFfmpegSettings(s);
}

std::vector<Product> ScrapeCase::all() const {
  const auto& t = gen::catalogue_query::ProductTable;
  // Ordered by id with genres preloaded; a query error records a failure and yields an empty list,
  // so the caller carries on.
  auto rows = t.Order(t.ID).Preload(t.Genres).Find();
  EXPECT_TRUE(rows) << rows.error().msg;
  return rows ? *rows : std::vector<Product>{};
}

Product ScrapeCase::only(const std::string& type) const {
  std::vector<Product> out;
  for (auto& p : all())
    if (p.Type == type) out.push_back(p);
  EXPECT_EQ(out.size(), 1u) << type;
  // With no match this returns a default Product; with several it returns the first, after the
  // failure is recorded.
  return out.empty() ? Product{} : out.front();
}

std::vector<std::string> ScrapeCase::cover_files() const {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code overload makes a missing cover folder an empty list instead of an exception;
  // only file names are kept.
  for (const auto& e : std::filesystem::directory_iterator(tmp + "/cover", ec)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

std::string ScrapeCase::cover_path(const std::string& name) const { return tmp + "/cover/" + name; }

std::vector<testsupport::FakeRequest> ScrapeCase::requests_to(const std::string& route) const {
  std::vector<testsupport::FakeRequest> out;
  for (auto& r : tmdb.requests())
    if (r.route == route || r.path == route) out.push_back(r);
  return out;
}

std::vector<std::string> ScrapeCase::warnings() const {
  std::vector<std::string> out;
  // Lines are searched as text, not parsed as JSON: a WARN line's msg value runs up to the first
  // unescaped quote, and each backslash is dropped, keeping the character after it, so \" becomes
  // a quote.
  for (const auto& l : syslog->lines()) {
    if (l.find("\"level\":\"WARN\"") == std::string::npos) continue;
    const size_t m = l.find("\"msg\":\"");
    if (m == std::string::npos) continue;
    std::string msg;
    // The offset 7 is the length of "msg":" itself.
    for (size_t i = m + 7; i < l.size() && l[i] != '"'; ++i) {
      if (l[i] == '\\' && i + 1 < l.size()) ++i;
      msg.push_back(l[i]);
    }
    out.push_back(msg);
  }
  return out;
}

std::vector<std::string> guessit_names(const std::string& file) {
  std::vector<std::string> out;
  std::ifstream in(std::string(kGuessitData) + "/" + file);
  for (std::string line; std::getline(in, line);) {
    // Only YAML keys written as "? name" are release names; every other line is skipped.
    if (!line.starts_with("? ")) continue;
    std::string name = line.substr(2);
    // A quoted key is unquoted: in double quotes a backslash keeps the character after it, and in
    // single quotes a doubled '' becomes one quote.
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front()) {
      const char q = name.front();
      std::string un;
      for (size_t i = 1; i + 1 < name.size(); ++i) {
        // The i + 2 bound stops a backslash from swallowing the closing quote.
        if (q == '"' && name[i] == '\\' && i + 2 < name.size()) ++i;
        else if (q == '\'' && name[i] == '\'' && name[i + 1] == '\'') ++i;
        un.push_back(name[i]);
      }
      name = un;
    }
    // A single leading - or + marker is dropped; __default__ is a settings key, not a name.
    if (name.starts_with('-') || name.starts_with('+')) name.erase(0, 1);
    if (name != "__default__") out.push_back(name);
  }
  return out;
}

}  // namespace scrapetest
