// Records of the stored options (metadata settings, encoding setting) and their API.
#pragma once

#include "models/record.hpp"

namespace models {

// The metadata settings, stored as the option "meta". authorization is a secret: it is
// never put into a reply (ResponseOptionMetaData carries enable alone).
struct OptionMeta {
  std::string authorization;
  bool enable = false;
};
MODELS_RECORD(OptionMeta, (), (authorization, enable))

// Body of the metadata settings and the form the option is stored in: an OptionMeta with
// nothing of its own, so its text is exactly its OptionMeta's. Reading replaces the
// embedded OptionMeta whole.
struct RequestOptionMeta : OptionMeta {};
MODELS_RECORD(RequestOptionMeta, (OptionMeta), ())

struct ResponseOptionMetaData {
  std::optional<OptionMeta> meta;
};
MODELS_RECORD(ResponseOptionMetaData, (), (meta))

// The encoding setting, stored as the option "Encodingsetting"; videoEncodecs is one text.
struct Encodingsetting {
  std::string ffmpeg;
  std::string hwaccel;
  int64_t threads = 0;
  std::string videoEncodecs;
};
MODELS_RECORD(Encodingsetting, (), (ffmpeg, hwaccel, threads, videoEncodecs))

// The choices offered for an Encodingsetting; here videoEncodecs is a list.
struct Encodingsettings {
  std::string ffmpeg;
  List<std::string> hwaccels;
  int64_t maxThreads = 0;
  List<std::string> videoEncodecs;
};
MODELS_RECORD(Encodingsettings, (), (ffmpeg, hwaccels, maxThreads, videoEncodecs))

#define MODELS_OPTION_RECORDS(X) \
  X(OptionMeta) X(RequestOptionMeta) X(ResponseOptionMetaData) X(Encodingsetting) X(Encodingsettings)

}  // namespace models
