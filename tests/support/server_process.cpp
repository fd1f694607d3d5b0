/*
 * Runs the server binary as a child process for tests. The constructor prepares a private
 * directory, picks a port, and spawns the server with its output sent to files there. It then
 * waits until the child itself listens and answers HTTP, retrying on a new port when the port was
 * taken. Once the child is reaped, pid_ is -1 and status_ holds its exit code; stop, restart and
 * the destructor all go through that state. Readiness is judged from /proc: one of the port's
 * listening socket inodes must be among the child's open descriptors.
 */
#include "support/server_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/http_client.hpp"
#include "support/support.hpp"

extern char** environ;

namespace testsupport {

namespace {

// The socket inodes listening on the TCP port, from the kernel's tables.
std::set<std::string> listening_sockets(int port) {
  std::set<std::string> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      // Lines that do not yield all ten fields are skipped. The local port is hex after the last
      // colon, so 1F90 is port 8080.
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
        continue;
      }
      size_t colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;  // 0A: LISTEN
      // Stored in the "socket:[inode]" form that readlink gives for a socket descriptor under
      // /proc/PID/fd.
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) out.insert("socket:[" + inode + "]");
    }
  }
  return out;
}

// True when the process itself holds the listening socket of the port: then whatever
// answers there is this process, not another test's server that took the port first.
bool owns_listener(int pid, int port) {
  std::set<std::string> sockets = listening_sockets(port);
  if (sockets.empty()) return false;
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(fds.c_str());
  if (!d) return false;
  bool found = false;
  while (struct dirent* e = ::readdir(d)) {
    char target[64];
    // Entries that are not links, such as "." and "..", give n <= 0 and are skipped. 63 bytes is
    // enough for a socket target.
    ssize_t n = ::readlinkat(::dirfd(d), e->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    if (sockets.count(std::string(target, static_cast<size_t>(n)))) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

ServerProcess::ServerProcess(ServerOptions opts) : opts_(std::move(opts)) {
  if (opts_.prepare) opts_.prepare(dir_);
  if (opts_.user) give_to(dir_.path(), *opts_.user);
  // A free port is only free when it is looked at: another test may take it before this
  // server binds it. Then the start fails with "address already in use" and runs again
  // on another port.
  for (int attempt = 0;; ++attempt) {
    port_ = opts_.port != 0 ? opts_.port : free_port();
    spawn();
    if (!opts_.wait) return;
    if (wait_until_serving()) return;
    // The port counts as taken only when the child has already exited and its stderr says so. Any
    // other failure, a fixed port, or the fifth attempt (0 to 4) throws.
    bool port_taken = pid_ < 0 && err().find("address already in use") != std::string::npos;
    stop();
    if (opts_.port != 0 || !port_taken || attempt == 4) {
      throw std::runtime_error("the server did not answer; stderr: " + err());
    }
  }
}

void ServerProcess::spawn() {
  std::vector<std::string> argv;
  if (opts_.user) argv = as_user(*opts_.user);
  argv.push_back(opts_.user ? runnable_by_anyone(executable(), dir_.path()) : executable());
  for (const std::string& a : {std::string("--addr"), std::string("127.0.0.1"), std::string("--port"),
                               std::to_string(port_), std::string("--store"), dir_.join("store"),
                               std::string("--tmp"), dir_.join("tmp")}) {
    argv.push_back(a);
  }
  for (const auto& a : opts_.extra_args) argv.push_back(a);

  // A map so that later settings replace earlier ones. The inherited environment comes first, then
  // MEDIA_INIT_PASSWORD and TZ, then opts_.env, which can override both.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env["MEDIA_INIT_PASSWORD"] = opts_.init_password;
  env["TZ"] = "CST-8";  // a fixed zone that needs no tzdata
  for (const auto& [k, v] : opts_.env) env[k] = v;
  std::vector<std::string> envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  // envp and args point into envs and argv, which stay alive until posix_spawnp returns.
  std::vector<char*> envp, args;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // stdin reads /dev/null, while stdout and stderr go to fresh files in the directory that out()
  // and err() read. The child also starts in that directory.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, dir_.join("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, dir_.join("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&fa, dir_.path().c_str());
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  pid_ = pid;
  // -1 while the new child runs; it is replaced by the exit code when the child is reaped.
  status_ = -1;
}

// Checks every 20 ms for up to 30 s whether the child has exited (reaped here so status_ keeps its
// code) or holds the port's listener. Only then does it wait up to another 30 s for an HTTP answer
// on "/". Returns false on exit or timeout.
bool ServerProcess::wait_until_serving() {
  bool exited = false;
  auto listens_or_exits = [&] {
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      exited = true;
    }
    // After an exit pid_ is -1; the || skips owns_listener then.
    return exited || owns_listener(pid_, port_);
  };
  if (!WaitFor(listens_or_exits, std::chrono::seconds(30), "the server to listen or exit", std::chrono::milliseconds(20))) {
    return false;
  }
  return !exited && wait_for_http(port_, "/", 30'000);
}

ServerProcess::~ServerProcess() { stop(); }

// With wait_exit, gives the child timeout_seconds to exit by itself; otherwise, or past that,
// sends SIGKILL and reaps it. A killed child has no exit code, so status_ becomes -1.
int ServerProcess::stop(bool wait_exit, int timeout_seconds) {
  if (pid_ < 0) return status_;
  if (wait_exit) {
    auto exited = [&] {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
      pid_ = -1;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      return true;
    };
    // Past the deadline the server is killed below, which the caller sees in the status.
    if (WaitFor(exited, std::chrono::seconds(timeout_seconds), "the server to exit", std::chrono::milliseconds(20))) {
      return status_;
    }
  }
  ::kill(pid_, SIGKILL);
  int st = 0;
  ::waitpid(pid_, &st, 0);
  pid_ = -1;
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return status_;
}

// Keeps the same port and directory; unlike the constructor it does not retry on another port.
void ServerProcess::restart() {
  stop();
  spawn();
  if (opts_.wait && !wait_until_serving()) throw std::runtime_error("the server did not answer again; stderr: " + err());
}

// Reads the files as they are now, so a running server's output so far is returned.
std::string ServerProcess::out() const { return read_file(dir_.join("stdout")); }
std::string ServerProcess::err() const { return read_file(dir_.join("stderr")); }

}  // namespace testsupport
