// Times the indexing of a movie library: bench_index <library> <work folder>. The first run
// writes every entry (from its NFO file, with its poster copied); the second finds them all
// known and changes nothing. Prints the wall and processor seconds of each run and the number of entries.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "configs/configs.hpp"
#include "data/catalogue_db/catalogue_db.hpp"
#include "gen/catalogue_query/catalogue_query.hpp"
#include "pkgs/file/file.hpp"
#include "service/scrape/search.hpp"

namespace {

double cpu_seconds() {
  struct timespec t {};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <library> <work folder>\n", argv[0]);
    return 2;
  }
  const std::string work = argv[2];
  if (auto st = pkgs::file::MkdirAll(work + "/db"); !st) {
    std::fprintf(stderr, "%s\n", st.error().msg.c_str());
    return 1;
  }
  auto db = data::catalogue_db::NewORM(work + "/db", false);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().msg.c_str());
    return 1;
  }
  gen::catalogue_query::SetDefault(*db);
  configs::AppConfig.Tmp = configs::Tmp(work + "/tmp");
  if (auto st = configs::AppConfig.Tmp.MkdirAll(); !st) {
    std::fprintf(stderr, "%s\n", st.error().msg.c_str());
    return 1;
  }
  data::library_db::Media library;
  library.ID = 1;
  library.Type = "movie";
  library.Path = argv[1];

  // Wall and processor time of each run: on a busy machine the second is the steadier one.
  double wall[2], cpu[2];
  for (int i = 0; i < 2; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_seconds();
    auto st = service::scrape::readMovie(library);
    cpu[i] = cpu_seconds() - c0;
    wall[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!st) {
      std::fprintf(stderr, "%s\n", st.error().msg.c_str());
      return 1;
    }
  }
  auto count = gen::catalogue_query::ProductTable.Count();
  std::printf("%.6f %.6f %.6f %.6f %lld\n", wall[0], cpu[0], wall[1], cpu[1],
              count ? static_cast<long long>(*count) : -1LL);
  return 0;
}
