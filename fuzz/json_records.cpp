// The JSON reader over every API record, with both entry points: a request body and a stored
// text. Input: the record's name on the first line, the JSON text after it ("RequestSearch\n
// {...}"); a first line that names no record picks one by its hash.
//
// Besides not crashing: whatever the reader accepts, the writer writes, and what the writer
// wrote reads back to the same record (the same text once more).
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz.hpp"
#include "lib/json/json.hpp"
#include "models/records.hpp"

namespace {


template <class R>
void round_trip(std::string_view body, bool as_body) {
  R rec{};
  lib::Status st = as_body ? lib::json::decode_body(body, rec) : lib::json::from_json(body, rec);
  if (!st) return;
  std::string first;
  try {
    first = lib::json::to_json(rec);
  } catch (const lib::json::write_error& e) {
    fuzz::expect(false, "a record the reader accepted cannot be written", e.what());
  }
  R again{};
  fuzz::expect(lib::json::from_json(first, again).has_value(), "the writer's text does not read back", first);
  const std::string second = lib::json::to_json(again);
  // An invalid UTF-8 byte is written as the escape of U+FFFD, which reads back as the
  // character itself: one round settles the text.
  if (second != first) {
    fuzz::expect(first.find("\\ufffd") != std::string::npos, "the writer's text reads back to another record",
                 first + " | " + second);
    R third{};
    fuzz::expect(lib::json::from_json(second, third).has_value(), "the writer's text does not read back", second);
    fuzz::expect(lib::json::to_json(third) == second, "the writer's text reads back to another record", second);
  }
}

struct Case {
  std::string_view name;
  void (*run)(std::string_view, bool);
};

#define FUZZ_RECORD_CASE_(R) {#R, &round_trip<models::R>},
constexpr Case kCases[] = {MODELS_ALL_RECORDS(FUZZ_RECORD_CASE_)};
#undef FUZZ_RECORD_CASE_

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body;
  const std::string_view name = fuzz::first_line(fuzz::text_of(data, size), &body);
  const Case* c = nullptr;
  for (const Case& k : kCases)
    if (k.name == name) c = &k;
  if (!c) c = &kCases[fuzz::pick(name) % std::size(kCases)];
  c->run(body, true);
  c->run(body, false);
  return 0;
}
