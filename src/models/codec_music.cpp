// The codec instantiated for the records of music, the folder listing and live sources: each
// record with both readers and the writer, its lists with the writer (bare list replies).
#include "lib/json/codec.hpp"
#include "models/music.hpp"
#include "models/file.hpp"
#include "models/live.hpp"

#define MODELS_INSTANTIATE_(R)                               \
  LIB_JSON_INSTANTIATE(models::R)                            \
  LIB_JSON_INSTANTIATE_WRITER(std::vector<models::R>)        \
  LIB_JSON_INSTANTIATE_WRITER(lib::json::List<models::R>)

MODELS_MUSIC_RECORDS(MODELS_INSTANTIATE_)
MODELS_FILE_RECORDS(MODELS_INSTANTIATE_)
MODELS_LIVE_RECORDS(MODELS_INSTANTIATE_)

// Channel files are read back as a whole list.
LIB_JSON_INSTANTIATE_READERS(std::vector<models::IptvItem>)
