// The answers of the TMDB API as the client decodes them: each call's record from a 200
// body, and the error record of any other status with the text made of it. Input: the
// record's name on the first line, the body after it; a first line that names no record
// picks one by its hash.
//
// Besides not crashing: the error text quotes a message cut at any limit as whole UTF-8
// characters.
#include <iterator>
#include <string>

#include "fuzz.hpp"
#include "lib/json/json.hpp"
#include "lib/text/utf8.hpp"
#include "tmdb/client.hpp"
#include "tmdb/records.hpp"

namespace {

template <class R>
void decode(std::string_view body) {
  R rec{};
  (void)lib::json::decode_body(body, rec);
}

void error_body(std::string_view body) {
  tmdb::Error e;
  if (!lib::json::from_json(body, e)) return;
  // The reader hands on UTF-8 only; the cut must keep it so.
  for (size_t limit = 0; limit <= e.status_message.size() + 1; limit += 1 + limit / 8) {
    const std::string text = tmdb::error_text(e, limit);
    fuzz::expect(lib::text::valid_utf8(text), "an error text cut inside a character", text);
  }
}

struct Case {
  std::string_view name;
  void (*run)(std::string_view);
};

constexpr Case kCases[] = {
    {"SearchMovies", &decode<tmdb::SearchMovies>},
    {"SearchTVShows", &decode<tmdb::SearchTVShows>},
    {"MovieDetails", &decode<tmdb::MovieDetails>},
    {"MovieImages", &decode<tmdb::MovieImages>},
    {"TVDetails", &decode<tmdb::TVDetails>},
    {"TVImages", &decode<tmdb::TVImages>},
    {"TVSeasonDetails", &decode<tmdb::TVSeasonDetails>},
    {"TVSeasonImages", &decode<tmdb::TVSeasonImages>},
    {"TVEpisodeDetails", &decode<tmdb::TVEpisodeDetails>},
    {"TVEpisodeImages", &decode<tmdb::TVEpisodeImages>},
    {"CollectionDetails", &decode<tmdb::CollectionDetails>},
    {"CollectionImages", &decode<tmdb::CollectionImages>},
    {"Error", &error_body},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body;
  const std::string_view name = fuzz::first_line(fuzz::text_of(data, size), &body);
  const Case* c = nullptr;
  for (const Case& k : kCases)
    if (k.name == name) c = &k;
  if (!c) c = &kCases[fuzz::pick(name) % std::size(kCases)];
  c->run(body);
  return 0;
}
