// Points the system logger at a file of a temporary folder for the life of the object, with
// a fresh throttle for swallowed failures (its clock given or real), and reads the lines
// back. Afterwards both loggers and the throttle are as at process start.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pkgs/log/log.hpp"
#include "support/support.hpp"

namespace testsupport {

class SysLogCapture {
 public:
  explicit SysLogCapture(pkgs::log::Throttle::Clock clock = nullptr) {
    pkgs::log::SetSwallowedThrottle(std::make_shared<pkgs::log::Throttle>(std::chrono::minutes(1), std::move(clock)));
    if (auto st = pkgs::log::newSysLogger(dir_.path()); !st) throw std::runtime_error(st.error().msg);
  }
  ~SysLogCapture() {
    pkgs::log::init();
    pkgs::log::SetSwallowedThrottle(nullptr);
  }
  SysLogCapture(const SysLogCapture&) = delete;
  SysLogCapture& operator=(const SysLogCapture&) = delete;

  // The JSON lines written so far, each without its "time" member (the text from "level" on).
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(dir_.join("sys.log")));
    for (std::string l; std::getline(in, l);) {
      size_t level = l.find("\"level\"");
      out.push_back(level == std::string::npos ? l : "{" + l.substr(level));
    }
    return out;
  }

 private:
  TempDir dir_;
};

}  // namespace testsupport
