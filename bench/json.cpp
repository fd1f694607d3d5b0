// The API writer and reader against Boost.JSON's serializer and parser on equivalent data:
//   - writing a search answer of 5,000 items (the envelope around ResponseSearchData),
//   - reading a typical search request body.
// bench/json.sh prints the ratios (target: the writer no slower than Boost.JSON's).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include "lib/json/json.hpp"
#include "models/envelope.hpp"
#include "models/search.hpp"

namespace {

// The number of items in the written answer, also reported as its total.
constexpr int kItems = 5000;

// Each item's strings vary with i, so no two items are identical. Each item mixes Chinese and
// ASCII text, so the writers handle multibyte UTF-8. playUrl is mediapath with its spaces and
// parentheses percent-encoded, and mediaId cycles 1, 2, 3.
models::SearchItem item(int i) {
  models::SearchItem it;
  const std::string gv = "GVa8Xk2LmQ9pR" + std::to_string(100000 + i);
  it.cover = gv + ".jpg";
  it.date = "2019-07-26";
  it.genreStr = "剧情,动作,科幻";
  it.id = gv;
  it.mediaId = 1 + i % 3;
  it.mediapath = "/1/Movies/The Film " + std::to_string(i) + " (2019)/The.Film.2019.1080p.mkv";
  it.overview = "一位年轻的探险家踏上旅程，寻找传说中的失落之城。A young explorer sets out to find the lost city.";
  it.path = "/srv/media" + it.mediapath;
  it.playUrl = "/mediaserver/1/Movies/The%20Film%20" + std::to_string(i) + "%20%282019%29/The.Film.2019.1080p.mkv";
  it.title = "电影 " + std::to_string(i);
  it.type = "movie";
  // Passes through float so both writers see a float-rounded value. For i = 3, 5.3 becomes
  // 5.300000190734863.
  it.voteAverage = static_cast<double>(static_cast<float>(5 + (i % 50) / 10.0));
  return it;
}

// posts is optional; emplace makes it present before the items are appended.
models::ResponseSearchData answer() {
  models::ResponseSearchData d;
  d.posts.emplace();
  for (int i = 0; i < kItems; ++i) d.posts->push_back(item(i));
  d.total = kItems;
  return d;
}

// Builds the same envelope and keys as Boost values. genres and tags, which item() leaves unset,
// become null. It is built once outside the timed loop, so only serialization is measured.
boost::json::value boost_answer(const models::ResponseSearchData& d) {
  boost::json::array posts;
  for (const auto& it : *d.posts) {
    boost::json::object o;
    o["cover"] = it.cover;
    o["date"] = it.date;
    o["genreStr"] = it.genreStr;
    o["genres"] = nullptr;
    o["id"] = it.id;
    o["mediaId"] = it.mediaId;
    o["mediapath"] = it.mediapath;
    o["overview"] = it.overview;
    o["path"] = it.path;
    o["playUrl"] = it.playUrl;
    o["tags"] = nullptr;
    o["title"] = it.title;
    o["type"] = it.type.value;
    o["voteAverage"] = it.voteAverage;
    posts.push_back(std::move(o));
  }
  boost::json::object data;
  data["posts"] = std::move(posts);
  data["total"] = d.total;
  boost::json::object env;
  env["success"] = true;
  env["data"] = std::move(data);
  return env;
}

// Sets every field of a search request, with non-ASCII text in the keyword and the genres.
const char* kRequest =
    R"({"keyword":"星际 穿越","type":"movie","sort":"voteAverage","genres":["科幻","冒险"],)"
    R"("language":"en","date":"2014","mediaId":2,"limit":30,"offset":60,"adult":false})";

void WriteSearchOurs(benchmark::State& state) {
  const auto d = answer();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = models::ok_body(d);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  // Bytes of the last answer times the iterations give the throughput, since every iteration
  // writes the same answer.
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(WriteSearchOurs)->Unit(benchmark::kMillisecond);

void WriteSearchBoost(benchmark::State& state) {
  const auto v = boost_answer(answer());
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = boost::json::serialize(v);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(WriteSearchBoost)->Unit(benchmark::kMillisecond);

// A fresh RequestSearch each iteration, so its construction is timed along with the decoding.
void ReadRequestOurs(benchmark::State& state) {
  for (auto _ : state) {
    models::RequestSearch r;
    auto st = lib::json::decode_body(kRequest, r);
    benchmark::DoNotOptimize(st);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(ReadRequestOurs);

void ReadRequestBoost(benchmark::State& state) {
  for (auto _ : state) {
    // The Boost side parses into a generic value, drawing memory from a 4096-byte stack buffer
    // through a monotonic resource. It reports errors through ec rather than exceptions.
    unsigned char buf[4096];
    boost::json::monotonic_resource mr(buf, sizeof buf);
    boost::system::error_code ec;
    auto v = boost::json::parse(kRequest, ec, &mr);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(ReadRequestBoost);

}  // namespace

BENCHMARK_MAIN();
