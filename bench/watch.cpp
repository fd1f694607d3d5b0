// Folder events turned into catalogue calls: 1,000 video files copied into a watched movie
// library, timed from the start of the copy to the last lookup the watcher asks for, against
// the same copy into a folder nobody watches. The lookups only count (TMDB is not reachable
// here), so the figure is the watcher's and the indexer's own cost.
//   bench_watch [files] [rounds]  ->  "<copy s> <watched s> <files>"
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "pkgs/hashid/hashid.hpp"
#include "service/scrape/indexer.hpp"

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

static double seconds(clk::duration d) { return std::chrono::duration<double>(d).count(); }

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (!pkgs::hashid::init()) return 1;
  char tmpl[] = "/tmp/bench-watch-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path work(tmpl);
  const fs::path src = work / "src";
  fs::create_directories(src);
  const std::string block(4096, 'x');
  for (int i = 0; i < files; ++i) std::ofstream(src / ("Movie." + std::to_string(1900 + i % 120) + "." + std::to_string(i) + ".mkv")) << block;

  std::mutex mu;
  std::condition_variable cv;
  int seen = 0;
  service::scrape::Hooks h;
  h.watch = true;
  h.entries.searchMovie = [&](int64_t, const std::string&) {
    std::lock_guard lk(mu);
    ++seen;
    cv.notify_all();
    return lib::Status{};
  };
  h.meta = [] { return lib::Result<models::OptionMeta>(models::OptionMeta{"", true}); };
  h.libraries = [] { return std::vector<data::library_db::Media>{}; };

  double best_copy = 1e9, best_watched = 1e9;
  for (int r = 0; r < rounds; ++r) {
    const fs::path plain = work / ("plain" + std::to_string(r));
    const fs::path lib = work / ("lib" + std::to_string(r));
    fs::create_directories(plain);
    fs::create_directories(lib);
    const std::string copy_plain = "cp " + (src / "*").string() + " " + plain.string();
    auto t0 = clk::now();
    if (std::system(copy_plain.c_str()) != 0) return 1;
    best_copy = std::min(best_copy, seconds(clk::now() - t0));

    auto ix = std::make_shared<service::scrape::Indexer>(h);
    ix->SetEnable(true);
    data::library_db::Media m;
    m.ID = 1;
    m.Type = "movie";
    m.Path = lib.string();
    if (!ix->AddWatch({m})) return 1;
    {
      std::lock_guard lk(mu);
      seen = 0;
    }
    const std::string copy_lib = "cp " + (src / "*").string() + " " + lib.string();
    t0 = clk::now();
    if (std::system(copy_lib.c_str()) != 0) return 1;
    std::unique_lock lk(mu);
    if (!cv.wait_for(lk, std::chrono::seconds(120), [&] { return seen >= files; })) {
      std::fprintf(stderr, "only %d of %d events arrived\n", seen, files);
      return 1;
    }
    best_watched = std::min(best_watched, seconds(clk::now() - t0));
    lk.unlock();
    ix.reset();
  }
  fs::remove_all(work);
  std::printf("%.6f %.6f %d\n", best_copy, best_watched, files);
  return 0;
}
