// The codec instantiated for the records of the envelope, accounts, libraries, options and the
// system: each record with both readers and the writer, its lists with the writer (bare list
// replies).
#include "lib/json/codec.hpp"
#include "models/envelope.hpp"
#include "models/account.hpp"
#include "models/media.hpp"
#include "models/option.hpp"
#include "models/system.hpp"

#define MODELS_INSTANTIATE_(R)                               \
  LIB_JSON_INSTANTIATE(models::R)                            \
  LIB_JSON_INSTANTIATE_WRITER(std::vector<models::R>)        \
  LIB_JSON_INSTANTIATE_WRITER(lib::json::List<models::R>)

MODELS_ENVELOPE_RECORDS(MODELS_INSTANTIATE_)
MODELS_ACCOUNT_RECORDS(MODELS_INSTANTIATE_)
MODELS_MEDIA_RECORDS(MODELS_INSTANTIATE_)
MODELS_OPTION_RECORDS(MODELS_INSTANTIATE_)
MODELS_SYSTEM_RECORDS(MODELS_INSTANTIATE_)
