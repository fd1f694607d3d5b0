// The process configuration from the command line, and the two folders it lives in:
// the store folder (databases) and the temporary folder (covers, logs, IPTV lists, HLS).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/error/error.hpp"

namespace configs {

// The store folder as given on the command line.
class Store {
 public:
  Store() = default;
  explicit Store(std::string path) : path_(std::move(path)) {}

  const std::string& String() const { return path_; }
  std::string DB() const;  // home of db.db and products.db
  // Creates the folder and db/ when missing; "store no dir" when the path is no folder.
  lib::Status MkdirAll() const;

 private:
  std::string path_;
};

// The temporary folder as given on the command line.
class Tmp {
 public:
  Tmp() = default;
  explicit Tmp(std::string path) : path_(std::move(path)) {}

  const std::string& String() const { return path_; }
  std::string Cover() const;
  std::string Logs() const;
  std::string Iptvs() const;
  std::string Transcodes() const;
  // Creates the folder and cover/, logs/, iptvs/, transcodes/ when missing;
  // "tmp no dir" when the path is no folder.
  lib::Status MkdirAll() const;

 private:
  std::string path_;
};

// The command-line options. An empty Flag (no defaults) is the state before Open.
struct Flag {
  bool Dev = false;
  std::string Addr;
  int64_t Port = 0;
  configs::Store Store;
  configs::Tmp Tmp;
  bool Watch = false;
  bool Rf = false;

  // The listening address: Addr or "0.0.0.0", ":", Port or 8990.
  std::string ServerAddr() const;
};

struct Config : Flag {};

// The one configuration of the process, written once by start-up.
extern Config AppConfig;

// The help text the parser prints (without its final line feed).
const std::string& help_text();

// Parses the arguments after the program name. Help and parse errors come back as errors
// (ErrKind::Other) without printing anything.
lib::Result<Flag> parse_flags(const std::vector<std::string>& args);

// Parses the arguments (help to standard output, parse errors to standard error, each also
// returned), then creates the store and temporary folders with their sub-folders.
lib::Result<Config> Open(const std::vector<std::string>& args);

}  // namespace configs
