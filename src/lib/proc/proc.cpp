#include "lib/proc/proc.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

extern char** environ;

namespace lib::proc {
namespace {

// Closes a descriptor once.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = o.fd;
    o.fd = -1;
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  explicit operator bool() const { return fd >= 0; }
};

struct Pipe {
  Fd r, w;
};

Result<Pipe> make_pipe() {
  int p[2];
  // Close-on-exec for both ends; the child receives its end by dup2 only. Non-blocking is
  // set on our end alone: both ends would share it if set by pipe2.
  if (::pipe2(p, O_CLOEXEC) != 0) return fail(Error("pipe: " + errno_text(errno), errno_kind(errno), errno));
  Pipe out{Fd(p[0]), Fd(p[1])};
  int fl = ::fcntl(out.r.fd, F_GETFL);
  ::fcntl(out.r.fd, F_SETFL, fl | O_NONBLOCK);
  return out;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
};

std::string sys_reason(int e) { return errno_text(e); }

Error start_error(const std::string& name, int e) {
  if (name.find('/') == std::string::npos && (e == ENOENT || e == EACCES || e == ENOTDIR)) {
    return Error("exec: \"" + name + "\": executable file not found in $PATH", ErrKind::NotExist, e);
  }
  return Error("fork/exec " + name + ": " + sys_reason(e), errno_kind(e), e);
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_kill(int pidfd) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0)); }

// One output stream of the child, read by us.
struct Reader {
  Fd fd;
  const Stream* opts = nullptr;
  std::string* sink = nullptr;
  std::vector<char> buf;

  // Reads what is there; false once the stream has ended (EOF or error).
  bool drain() {
    for (;;) {
      ssize_t n = ::read(fd.fd, buf.data(), buf.size());
      if (n > 0) {
        std::string_view chunk(buf.data(), static_cast<size_t>(n));
        if (opts->capture && sink->size() < opts->cap) sink->append(chunk.substr(0, opts->cap - sink->size()));
        if (opts->on_chunk) opts->on_chunk(chunk);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      fd.reset();
      return false;
    }
  }
};

}  // namespace

Status Exit::status() const {
  if (exited) {
    if (code == 0) return {};
    return fail("exit status " + std::to_string(code));
  }
  const char* d = ::sigdescr_np(signal);
  std::string name = d != nullptr ? d : "signal " + std::to_string(signal);
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
  std::string msg = "signal: " + name;
  if (core_dumped) msg += " (core dumped)";
  return fail(std::move(msg));
}

Result<Exit> run(const std::vector<std::string>& argv, const RunOptions& opts) {
  if (argv.empty()) return fail("exec: no command");
  if (opts.stop.stop_requested()) return fail("context canceled", ErrKind::Canceled);

  Exit result;
  Reader out, err;
  Pipe out_pipe, err_pipe;
  const bool read_out = opts.out.read() || (opts.merge_err && opts.err.read());
  const bool read_err = !opts.merge_err && opts.err.read();
  if (read_out) out_pipe = TRY(make_pipe());
  if (read_err) err_pipe = TRY(make_pipe());

  SpawnSetup s;
  // A file action or attribute that did not take would start the child wrongly set up
  // (a leaked descriptor, an ignored SIGPIPE): then nothing starts.
  int setup_error = 0;
  auto want = [&](int rc) {
    if (rc != 0 && setup_error == 0) setup_error = rc;
  };
  want(posix_spawn_file_actions_addopen(&s.fa, 0, "/dev/null", O_RDONLY, 0));
  // A discarded stream goes to /dev/null rather than a pipe nobody reads.
  if (read_out) {
    want(posix_spawn_file_actions_adddup2(&s.fa, out_pipe.w.fd, 1));
  } else {
    want(posix_spawn_file_actions_addopen(&s.fa, 1, "/dev/null", O_WRONLY, 0));
  }
  if (opts.merge_err) {
    if (read_out) {
      want(posix_spawn_file_actions_adddup2(&s.fa, out_pipe.w.fd, 2));
    } else {
      want(posix_spawn_file_actions_addopen(&s.fa, 2, "/dev/null", O_WRONLY, 0));
    }
  } else if (read_err) {
    want(posix_spawn_file_actions_adddup2(&s.fa, err_pipe.w.fd, 2));
  } else {
    want(posix_spawn_file_actions_addopen(&s.fa, 2, "/dev/null", O_WRONLY, 0));
  }
  // Descriptors opened without O_CLOEXEC (by a library, say) never reach the child.
  want(posix_spawn_file_actions_addclosefrom_np(&s.fa, 3));
  // Ignored signals survive an exec: the server ignores SIGPIPE, and a shell without job
  // control starts background commands with SIGINT and SIGQUIT ignored. The child gets every
  // signal at its default and no mask.
  sigset_t def, mask;
  sigfillset(&def);
  sigemptyset(&mask);
  want(posix_spawnattr_setsigdefault(&s.attr, &def));
  want(posix_spawnattr_setsigmask(&s.attr, &mask));
  want(posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  if (setup_error != 0) {
    return fail(Error("posix_spawn: " + errno_text(setup_error), errno_kind(setup_error), setup_error));
  }

  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, cargv[0], &s.fa, &s.attr, cargv.data(), environ);
  if (rc != 0) return fail(start_error(argv[0], rc));

  // The child holds its ends now; ours must go, or EOF never comes.
  out_pipe.w.reset();
  err_pipe.w.reset();
  if (read_out) {
    out.fd = std::move(out_pipe.r);
    out.opts = &opts.out;
    out.sink = &result.out;
    out.buf.resize(std::max<size_t>(1, opts.merge_err && !opts.out.read() ? opts.err.chunk_size : opts.out.chunk_size));
    // A merged stream captured or streamed as "err" still lands in one buffer.
    if (opts.merge_err && !opts.out.read()) {
      out.opts = &opts.err;
      out.sink = &result.err;
    }
  }
  if (read_err) {
    err.fd = std::move(err_pipe.r);
    err.opts = &opts.err;
    err.sink = &result.err;
    err.buf.resize(std::max<size_t>(1, opts.err.chunk_size));
  }

  Fd pidfd(opts.use_pidfd ? pidfd_open(pid) : -1);
  auto kill_child = [&] {
    if (pidfd) {
      pidfd_kill(pidfd.fd);
    } else {
      ::kill(pid, SIGKILL);
    }
  };
  // Reaped only once no stop callback can signal the pid any more.
  auto reap = [&] {
    if (pidfd) {
      siginfo_t si{};
      while (::waitid(P_PIDFD, static_cast<id_t>(pidfd.fd), &si, WEXITED) != 0 && errno == EINTR) {
      }
      result.exited = si.si_code == CLD_EXITED;
      result.code = result.exited ? si.si_status : -1;
      result.signal = result.exited ? 0 : si.si_status;
      result.core_dumped = si.si_code == CLD_DUMPED;
    } else {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      result.exited = WIFEXITED(status);
      result.code = result.exited ? WEXITSTATUS(status) : -1;
      result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      result.core_dumped = WIFSIGNALED(status) && WCOREDUMP(status);
    }
  };
  std::atomic<bool> stopped{false};
  int wait_error = 0;
  try {
    // Only a signal here: the stop may come from a thread that holds locks of its own.
    std::stop_callback on_stop(opts.stop, [&] {
      stopped.store(true);
      kill_child();
    });

    const auto deadline = opts.timeout ? std::chrono::steady_clock::now() + *opts.timeout
                                       : std::chrono::steady_clock::time_point::max();
    bool killed = false;
    bool exited = false;
    while (!exited) {
      pollfd fds[3];
      int n = 0;
      int out_i = -1, err_i = -1, pid_i = -1;
      if (out.fd) {
        out_i = n;
        fds[n++] = {out.fd.fd, POLLIN, 0};
      }
      if (err.fd) {
        err_i = n;
        fds[n++] = {err.fd.fd, POLLIN, 0};
      }
      if (pidfd) {
        pid_i = n;
        fds[n++] = {pidfd.fd, POLLIN, 0};
      }
      int wait_ms = -1;
      if (!killed && opts.timeout) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        wait_ms = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left.count() + 1, 1 << 30)));
      }
      // Without a pidfd the end of the child is found by polling waitpid.
      if (!pidfd) wait_ms = wait_ms < 0 ? 20 : std::min(wait_ms, 20);
      int r = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
      if (r < 0 && errno != EINTR) {
        // Nothing can be waited for any more: end the child rather than wait for it blind.
        wait_error = errno;
        kill_child();
        break;
      }
      if (r > 0) {
        if (out_i >= 0 && fds[out_i].revents != 0) out.drain();
        if (err_i >= 0 && fds[err_i].revents != 0) err.drain();
        if (pid_i >= 0 && fds[pid_i].revents != 0) exited = true;
      }
      if (!pidfd) {
        // Ended, but not reaped yet (WNOWAIT): the stop callback may still signal the pid.
        siginfo_t probe{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &probe, WEXITED | WNOHANG | WNOWAIT) == 0 && probe.si_pid == pid) {
          exited = true;
        }
      }
      if (!exited && !killed && opts.timeout && std::chrono::steady_clock::now() >= deadline) {
        killed = true;
        result.timed_out = true;
        kill_child();
      }
    }
    // What the child wrote is in the pipes already; a grandchild holding them open must not
    // keep us here, so read until they would block and stop.
    if (out.fd) out.drain();
    if (err.fd) err.drain();
  } catch (...) {
    // A stream callback failed: the child must not outlive the run, nor stay unreaped.
    kill_child();
    out.fd.reset();
    err.fd.reset();
    reap();
    throw;
  }
  out.fd.reset();
  err.fd.reset();
  reap();
  if (wait_error != 0) return fail(Error("poll: " + errno_text(wait_error), errno_kind(wait_error), wait_error));
  // A child that ended by itself was not stopped, whatever was asked meanwhile.
  result.timed_out = result.timed_out && !result.exited;
  result.canceled = stopped.load() && !result.timed_out && !result.exited;
  return result;
}

}  // namespace lib::proc
