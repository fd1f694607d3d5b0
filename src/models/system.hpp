// Records of the system status, tasks and statistics.
#pragma once

#include "models/record.hpp"

namespace models {

// Every count is left out when 0.
struct SystemStatistic {
  int64_t mangaCount = 0;
  int64_t mangaTotal = 0;
  int64_t mediaCount = 0;
  int64_t mediaTotal = 0;
  int64_t movieCount = 0;
  int64_t movieTotal = 0;
  int64_t musicCount = 0;
  int64_t musicTotal = 0;
  int64_t tvCount = 0;
  int64_t tvTotal = 0;
  int64_t userCount = 0;
  int64_t userTotal = 0;
};
MODELS_RECORD(SystemStatistic, (),
              (mangaCount, mangaTotal, mediaCount, mediaTotal, movieCount, movieTotal, musicCount,
               musicTotal, tvCount, tvTotal, userCount, userTotal))

// One row of the task list; type holds a LogLevel word as plain text.
struct SystemTask {
  std::string content;
  std::string time;
  std::string title;
  std::string type;
};
MODELS_RECORD(SystemTask, (), (content, time, title, type))

// The name and the keys men/menStr are spelled so on the wire.
struct SysyemStatus {
  int64_t men = 0;
  std::string menStr;
};
MODELS_RECORD(SysyemStatus, (), (men, menStr))

#define MODELS_SYSTEM_RECORDS(X) X(SystemStatistic) X(SystemTask) X(SysyemStatus)

}  // namespace models
