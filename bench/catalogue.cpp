// The catalogue aggregates, a paged catalogue query and the search of POST /api/search
// (genres, a year, a sort) over a generated catalogue.
//
//   bench_catalogue generate <folder> <entries>   writes <folder>/products.db
//   bench_catalogue run <folder> <rounds>         prints "<name> <best seconds>" per query
//
// bench/catalogue.sh runs the same SQL in the sqlite3 shell on the same file and prints
// the ratios, then asks the running server the same search.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "data/catalogue_db/catalogue_db.hpp"
#include "gen/catalogue_query/catalogue_query.hpp"
#include "models/search.hpp"
#include "server/api/search.hpp"
#include "service/dao/aggregates.hpp"

namespace md = data::catalogue_db;
namespace mq = gen::catalogue_query;

namespace {

// The five library ids every query asks for. The generator spreads MediaID over 1 to 6, so about
// one entry in six lies outside them.
const std::vector<int64_t> kLibraries{1, 2, 3, 4, 5};
// Picked by next() % 10 with ten equal slots, so a type's share is its count of slots: movie 4 in
// 10, episode 3, season 2, tv 1.
const char* const kTypes[] = {"movie", "movie", "movie", "movie", "tv", "season", "season", "episode", "episode",
                              "episode"};
// Each of the ten values is equally likely, including " en" with its leading space and the empty
// one, so the language aggregate meets them exactly as written here.
const char* const kLanguages[] = {"zh", "en", "ja", "ko", "fr", " en", "de", "es", "", "it"};
// Twenty names picked by next() % 20, where " Drama" is a separate string from "Drama". Each entry
// draws two of them independently, so both can be the same name.
const char* const kGenres[] = {"Drama",  "Comedy", "Action",  "Crime",   "Animation", "Horror", "Romance",
                               "Sci-Fi", "Family", "Mystery", "History", "War",       "Music",  "Western",
                               "Documentary", "Fantasy", " Drama", "Thriller", "Adventure", "Kids"};

// Builds n products from a fixed seed and writes them in one transaction, printing the error and
// returning 1 on failure. The same n gives the same catalogue on every run.
int generate(const std::string& folder, int n) {
  auto db = md::NewORM(folder, false);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().msg.c_str());
    return 1;
  }
  mq::SetDefault(*db);
  std::vector<md::Product> ps;
  ps.reserve(static_cast<size_t>(n));
  uint64_t seed = 42;
  // A 64-bit linear congruential step. It returns the top 31 bits, because the low bits of a
  // power-of-two-modulus generator repeat with short periods. Every field depends on the order of
  // the calls below, so reordering them changes the whole catalogue.
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(seed >> 33);
  };
  for (int i = 0; i < n; ++i) {
    md::Product p;
    p.GV = "gv" + std::to_string(i);
    p.MediaID = 1 + next() % 6;  // library 6 is not asked for
    p.Type = kTypes[next() % 10];
    p.Title = "Title " + std::to_string(next() % 50000);
    p.Overview = "An overview of entry " + std::to_string(i) + " long enough to look like one.";
    p.Language = kLanguages[next() % 10];
    // Votes run from 0.0 to 9.9 in steps of 0.1.
    p.VoteAverage = static_cast<float>(next() % 100) / 10.0f;
    p.Path = "/media/library/entry-" + std::to_string(i) + ".mkv";
    // One entry in ten keeps no release date. Years run 1990 to 2024, and days stop at 28 so that
    // every month is valid. Half the dates get 28800 (8 * 3600) as FromFields' second argument,
    // half get 0.
    if (next() % 10 != 0) {
      md::DateTime::Fields f;
      f.year = 1990 + next() % 35;
      f.month = 1 + static_cast<int>(next() % 12);
      f.day = 1 + static_cast<int>(next() % 28);
      p.ReleaseDate = md::DateTime::FromFields(f, next() % 2 == 0 ? 0 : 8 * 3600);
    }
    p.Genres = {{.Name = kGenres[next() % 20]}, {.Name = kGenres[next() % 20]}};
    ps.push_back(std::move(p));
  }
  // Writes the products in batches of 1000 inside one transaction, so a failure leaves no partial
  // catalogue.
  auto st = mq::Q.Transaction([&](mq::Query& tx) { return tx.Product.CreateInBatches(ps, 1000); });
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().msg.c_str());
    return 1;
  }
  return 0;
}

// Returns the fastest of `rounds` calls in seconds. Any failed call ends the process with status
// 1, and zero or fewer rounds return 1e9.
double best_of(int rounds, const std::function<bool()>& f) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (!f()) {
      std::fprintf(stderr, "query failed\n");
      std::exit(1);
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

int run(const std::string& folder, int rounds) {
  auto db = md::NewORM(folder, false);
  if (!db) return 1;
  mq::SetDefault(*db);
  // Passed as the second argument of every aggregate, so the aggregates run with an empty list.
  const std::vector<std::string> none;
  std::printf("genres %.6f\n", best_of(rounds, [&] { return service::dao::QueryProductGenres(kLibraries, none).has_value(); }));
  std::printf("dates %.6f\n", best_of(rounds, [&] { return service::dao::QueryProductDates(kLibraries, none).has_value(); }));
  std::printf("languages %.6f\n",
              best_of(rounds, [&] { return service::dao::QueryProducLanguage(kLibraries, none).has_value(); }));
  const auto& P = mq::ProductTable;
  // Counts as a failure unless exactly 500 rows come back, so a catalogue too small for this page
  // stops the run.
  std::printf("page %.6f\n", best_of(rounds, [&] {
                auto page = P.Where(P.Type.In({"movie", "tv"}), P.MediaID.In(kLibraries))
                                .Order(P.ID.Desc())
                                .FindByPage(1000, 500);
                return page.has_value() && page->result.size() == 500;
              }));
  // The body catalogue.sh posts: {"genres":["Drama","Crime"],"date":"2015","sort":"releaseDate","limit":50}
  models::RequestSearch req;
  req.genres = std::vector<std::string>{"Drama", "Crime"};
  req.date = "2015";
  req.sort = "releaseDate";
  std::printf("search %.6f\n", best_of(rounds, [&] {
                auto q = server::api::BuildSearchQuery(req, kLibraries);
                if (!q) return false;
                auto page = q->FindByPage(0, 50);
                // Requires a full page of 50 and a total above 50, so the timed search must really
                // match more than one page rather than return early.
                return page.has_value() && page->result.size() == 50 && page->count > 50;
              }));
  return 0;
}

}  // namespace

// Exactly three arguments are required. atoi reads text that is not a number as 0, and run with 0
// rounds prints 1e9 for each query. Usage errors and unknown modes return 2.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s generate|run <folder> <entries|rounds>\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "generate") return generate(argv[2], std::atoi(argv[3]));
  if (mode == "run") return run(argv[2], std::atoi(argv[3]));
  return 2;
}
