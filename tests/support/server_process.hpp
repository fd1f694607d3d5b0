// The real server executable running in the background for a test: a fresh store and
// temporary folder, a free loopback port, standard output and error kept in files.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace testsupport {

struct ServerOptions {
  std::vector<std::string> extra_args;       // e.g. {"--dev"}
  std::map<std::string, std::string> env;    // on top of MEDIA_INIT_PASSWORD and TZ
  std::string init_password = "admin-pass-1";
  int port = 0;                              // 0: a free one
  bool wait = true;                          // wait until GET / answers
  // Runs before the server starts, with the folder that will hold store/ and tmp/ (rows
  // the stores load at start go into store/db/db.db here).
  std::function<void(const TempDir&)> prepare;
  // Runs the server as this user (through setpriv), its folder given to the user after
  // prepare; for a test running as root.
  std::optional<OrdinaryUser> user;
};

class ServerProcess {
 public:
  explicit ServerProcess(ServerOptions opts = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  int pid() const { return pid_; }  // -1 once it has ended
  const std::string& password() const { return opts_.init_password; }
  const TempDir& dir() const { return dir_; }
  std::string store() const { return dir_.join("store"); }
  // Ends the process (SIGKILL) and returns its exit status, or waits for it to end on its
  // own when wait_exit is set (bounded by timeout_seconds).
  int stop(bool wait_exit = false, int timeout_seconds = 30);
  // Ends the process (SIGKILL) and starts it again on the same folders and port, as a server
  // killed and started anew; throws when it does not answer.
  void restart();
  std::string out() const;
  std::string err() const;

 private:
  void spawn();
  // Until this process listens on the port and answers there; false when it ended first
  // or never did.
  bool wait_until_serving();

  ServerOptions opts_;
  TempDir dir_;
  int port_ = 0;
  int pid_ = -1;
  int status_ = -1;
};

}  // namespace testsupport
