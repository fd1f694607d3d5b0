// Records of the server folder listing.
#pragma once

#include "models/enums.hpp"
#include "models/record.hpp"

namespace models {

struct FileBasicListRequest {
  Nullable<FileType> filter;  // required: written as null when absent
  Nullable<std::string> path;  // required
};
MODELS_RECORD(FileBasicListRequest, (), (filter, path))

// One entry of a listed folder (also the item of MusicList.musics). size is a text of
// digits; cover and fileType are never filled.
struct FileBasicEntry {
  std::string cover;
  FileType fileType;
  std::string name;
  std::string path;
  std::string size;
  std::string time;
};
MODELS_RECORD(FileBasicEntry, (), (cover, fileType, name, path, size, time))

struct FileBasicListResponseData {
  List<FileBasicEntry> entries;
};
MODELS_RECORD(FileBasicListResponseData, (), (entries))

#define MODELS_FILE_RECORDS(X) X(FileBasicListRequest) X(FileBasicListResponseData) X(FileBasicEntry)

}  // namespace models
