// The codec instantiated for the records of search and transcoding: each record with both
// readers and the writer, its lists with the writer (bare list replies).
#include "lib/json/codec.hpp"
#include "models/search.hpp"
#include "models/transcode.hpp"

#define MODELS_INSTANTIATE_(R)                               \
  LIB_JSON_INSTANTIATE(models::R)                            \
  LIB_JSON_INSTANTIATE_WRITER(std::vector<models::R>)        \
  LIB_JSON_INSTANTIATE_WRITER(lib::json::List<models::R>)

MODELS_SEARCH_RECORDS(MODELS_INSTANTIATE_)
MODELS_TRANSCODE_RECORDS(MODELS_INSTANTIATE_)
