// Every API record, for code that works on all of them (the codec's instantiations, the
// tests of the validation helpers).
#pragma once

#include <boost/mp11/algorithm.hpp>

#include "models/account.hpp"
#include "models/browse.hpp"
#include "models/envelope.hpp"
#include "models/file.hpp"
#include "models/live.hpp"
#include "models/media.hpp"
#include "models/music.hpp"
#include "models/option.hpp"
#include "models/search.hpp"
#include "models/system.hpp"
#include "models/transcode.hpp"

#define MODELS_ALL_RECORDS(X)                                                         \
  MODELS_ENVELOPE_RECORDS(X) MODELS_ACCOUNT_RECORDS(X) MODELS_MEDIA_RECORDS(X)        \
  MODELS_OPTION_RECORDS(X) MODELS_SYSTEM_RECORDS(X) MODELS_BROWSE_RECORDS(X)          \
  MODELS_MUSIC_RECORDS(X) MODELS_FILE_RECORDS(X) MODELS_LIVE_RECORDS(X)               \
  MODELS_SEARCH_RECORDS(X) MODELS_TRANSCODE_RECORDS(X)

namespace models {

#define MODELS_LIST_ITEM_(R) R,
template <class... T>
using record_list_ = boost::mp11::mp_list<T...>;
// All records; the trailing void closes the comma list and is dropped.
using AllRecords = boost::mp11::mp_pop_back<record_list_<MODELS_ALL_RECORDS(MODELS_LIST_ITEM_) void>>;
#undef MODELS_LIST_ITEM_

}  // namespace models
