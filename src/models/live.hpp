// Records of live sources and of the IPTV channel files.
#pragma once

#include "models/enums.hpp"
#include "models/record.hpp"

namespace models {

// One live source; GET of the live sources answers a bare list of these.
struct LiveItem {
  int64_t id = 0;
  std::string name;
  std::string time;
  LiveType type;
  std::string url;
};
MODELS_RECORD(LiveItem, (), (id, name, time, type, url))

struct RequestLiveCreate {
  std::string name;
  LiveType type;
  std::string url;
};
MODELS_RECORD(RequestLiveCreate, (), (name, type, url))

struct RequestLiveUpdate {
  std::optional<std::string> name;
  LiveType type;
  std::optional<std::string> url;
};
MODELS_RECORD(RequestLiveUpdate, (), (name, type, url))

// One channel; a channel file is the JSON text of a std::vector<IptvItem> ([] when empty).
struct IptvItem {
  std::string logo;
  std::string name;
  std::string title;
  std::string url;
};
MODELS_RECORD(IptvItem, (), (logo, name, title, url))

#define MODELS_LIVE_RECORDS(X) X(LiveItem) X(RequestLiveCreate) X(RequestLiveUpdate) X(IptvItem)

}  // namespace models
