// The steps of a folder answer over a generated folder of 10,000 videos: the listing alone,
// the listing with media paths and play URLs, the cover search, and the written JSON.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/json/json.hpp"
#include "pkgs/file/file.hpp"
#include "server/api/browse.hpp"
#include "server/api/media_url.hpp"

namespace {

struct Folder {
  std::string root;
  std::shared_ptr<service::storage::media> store = service::storage::NewMedia();
  data::library_db::Media lib;

  Folder() {
    char tmpl[] = "/tmp/bench-browse-XXXXXX";
    root = ::mkdtemp(tmpl);
    (void)pkgs::file::MkdirAll(root + "/many");
    for (int i = 0; i < 10000; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "/many/Movie %05d.mkv", i);
      std::FILE* f = std::fopen((root + name).c_str(), "w");
      if (f) std::fclose(f);
    }
    lib = data::library_db::Media{.ID = 1, .Name = "Bench", .Type = "movie", .Path = root};
    store->Add(lib);
  }
  ~Folder() { (void)pkgs::file::RemoveAll(root); }
};

// Made on first use, which every benchmark does before its timed loop: the 10,000 files
// must not count as the first benchmark's time.
Folder& folder() {
  static Folder f;
  return f;
}

void ReadVideo(benchmark::State& state) {
  const std::string many = folder().root + "/many";
  for (auto _ : state) benchmark::DoNotOptimize(pkgs::file::ReadVideo(many));
}
BENCHMARK(ReadVideo)->Unit(benchmark::kMillisecond);

void ReadCoverWithoutImages(benchmark::State& state) {
  const std::string many = folder().root + "/many";
  for (auto _ : state) benchmark::DoNotOptimize(pkgs::file::ReadCover(many));
}
BENCHMARK(ReadCoverWithoutImages)->Unit(benchmark::kMillisecond);

void MediaPathsAndURLs(benchmark::State& state) {
  auto list = pkgs::file::ReadVideo(folder().root + "/many").value();
  for (auto _ : state) {
    for (const auto& e : list) {
      auto p = folder().store->MediaPATH(1, e.AbsPATH);
      benchmark::DoNotOptimize(server::api::MediaDownloadURL(*p));
    }
  }
}
BENCHMARK(MediaPathsAndURLs)->Unit(benchmark::kMillisecond);

void MovieInfo(benchmark::State& state) {
  const Folder& f = folder();
  const std::string many = f.root + "/many";
  for (auto _ : state) {
    auto info = server::api::build_movie_info(*f.store, f.lib, many);
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(MovieInfo)->Unit(benchmark::kMillisecond);

void MovieInfoAsJSON(benchmark::State& state) {
  auto info = server::api::build_movie_info(*folder().store, folder().lib, folder().root + "/many");
  for (auto _ : state) benchmark::DoNotOptimize(lib::json::to_json(info));
}
BENCHMARK(MovieInfoAsJSON)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
