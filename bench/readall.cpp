// Times the recursive listing over a folder tree: bench_readall <root> [rounds].
// Prints the best round in seconds and the number of entries.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pkgs/file/file.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <root> [rounds]\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  double best = 1e9;
  size_t count = 0;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto walk = pkgs::file::ReadAll(root, [](std::string_view) { return true; });
    auto t1 = std::chrono::steady_clock::now();
    if (walk.error) {
      std::fprintf(stderr, "%s\n", walk.error->msg.c_str());
      return 1;
    }
    count = walk.entries.size();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  std::printf("%.6f %zu\n", best, count);
  return 0;
}
