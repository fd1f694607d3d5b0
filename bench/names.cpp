// The name rules over 10,000 release names against a bare RE2 match of the same patterns:
//   - Rules: per name what the indexer asks of a file name (search text, year, season and
//     episode numbers, the too-short test, the season-folder test), on the name without
//     folder and extension;
//   - BareRE2: one PartialMatch of each of the eleven patterns on the same text.
// The names come from a file, one per line (bench/names.sh extracts them from
// python3-guessit's test data) and are repeated up to 10,000.
#include <re2/re2.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/text/path.hpp"
#include "pkgs/file/file.hpp"
#include "service/scrape/filter.hpp"

namespace {

constexpr size_t kNames = 10000;
std::vector<std::string> g_names;  // already without folder and extension

void Rules(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& n : g_names) {
      benchmark::DoNotOptimize(service::scrape::RemoveMovieName(n));
      benchmark::DoNotOptimize(service::scrape::GetFilenameDataYear(n));
      benchmark::DoNotOptimize(service::scrape::RemoveSeasonName(n));
      benchmark::DoNotOptimize(service::scrape::RemoveEpisodeName(n));
      benchmark::DoNotOptimize(service::scrape::FilterKeyword(n));
      benchmark::DoNotOptimize(service::scrape::IsSeasonName(n));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_names.size()));
}

void BareRE2(benchmark::State& state) {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  const char* const patterns[] = {
      R"(^[1-2]\d{3}$)",        R"(([1-2]\d{3}))",        R"(^\w{0,2}$)",
      R"(^\[[^\]]+\])",         R"(\[[^\]]+\]$)",         R"(^\([^\)]+\))",
      R"(\([^\)]+\)$)",         R"(的副本$)",             R"(^[s|S]eason[\.| ]{0,1})",
      R"(^[s|S]eason[\.| ]{0,1}\d{1,}$)", R"(^[s|S]\d+[E|e](\d+))",
  };
  std::vector<std::unique_ptr<RE2>> res;
  for (const char* p : patterns) res.push_back(std::make_unique<RE2>(p, o));
  for (auto _ : state) {
    for (const auto& n : g_names) {
      const re2::StringPiece s(n.data(), n.size());
      for (const auto& re : res) benchmark::DoNotOptimize(RE2::PartialMatch(s, *re));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_names.size()));
}

}  // namespace

BENCHMARK(Rules)->Unit(benchmark::kMillisecond);
BENCHMARK(BareRE2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::cerr << "usage: bench_names [benchmark flags] NAMES_FILE\n";
    return 2;
  }
  std::vector<std::string> distinct;
  std::ifstream in(argv[1]);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) distinct.push_back(pkgs::file::RemoveExt(lib::text::Base(line)));
  if (distinct.empty()) {
    std::cerr << "no names in " << argv[1] << "\n";
    return 1;
  }
  while (g_names.size() < kNames) g_names.push_back(distinct[g_names.size() % distinct.size()]);
  std::cerr << distinct.size() << " distinct names, " << g_names.size() << " in all\n";
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
