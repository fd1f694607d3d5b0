// Records of media library administration and index control.
#pragma once

#include "models/enums.hpp"
#include "models/record.hpp"

namespace models {

// One media library.
struct Medias {
  int64_t id = 0;
  std::string name;
  std::string path;
  std::string time;
  MediaType type;
  List<int64_t> userids;
};
MODELS_RECORD(Medias, (), (id, name, path, time, type, userids))

struct ResponseMediasData {
  List<Medias> medias;
  int64_t total = 0;
};
MODELS_RECORD(ResponseMediasData, (), (medias, total))

struct RequestMediaCreate {
  std::string name;
  std::string path;
  MediaType type;
  List<int64_t> userids;
};
MODELS_RECORD(RequestMediaCreate, (), (name, path, type, userids))

struct RequestMediaUpdate {
  std::optional<std::string> name;
  List<int64_t> userids;
};
MODELS_RECORD(RequestMediaUpdate, (), (name, userids))

struct RequestMediasIndex {
  List<int64_t> ids;
};
MODELS_RECORD(RequestMediasIndex, (), (ids))

// {} while no index run is going on or waiting and the last one did not fail; lastError is
// the last run's failure in words for the administrator.
struct ResponseMediasIndexData {
  std::string lastError;
  bool running = false;
};
MODELS_RECORD(ResponseMediasIndexData, (), (lastError, running))

#define MODELS_MEDIA_RECORDS(X)                                                  \
  X(Medias) X(ResponseMediasData) X(RequestMediaCreate) X(RequestMediaUpdate) \
  X(RequestMediasIndex) X(ResponseMediasIndexData)

}  // namespace models
