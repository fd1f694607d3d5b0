#include "lib/proc/proc.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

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

// What the child does between its creation and the exec, prepared by the parent: the child
// shares our memory until it execs (vfork), so it only reads this and makes system calls.
struct ChildSetup {
  pid_t parent = 0;
  int out_fd = -1;  // the pipe's write end for standard output, or -1 for /dev/null
  int err_fd = -1;  // for standard error; -2: the same as standard output
  int report_fd = -1;  // close-on-exec pipe: the errno of a failed set-up or exec
  const char* file = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
};

// Puts fd at target (or /dev/null opened with flags when fd < 0); false with errno set.
bool place(int fd, int target, int flags) {
  if (fd < 0) {
    fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0) return false;
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    bool ok = ::dup2(fd, target) == target;
    ::close(fd);
    return ok;
  }
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

// Closes every descriptor from 3 up but keep; close_range where the kernel has it.
void close_from_3(int keep) {
  auto range = [](unsigned lo, unsigned hi) {
    if (lo > hi) return;
    if (::syscall(SYS_close_range, lo, hi, 0) == 0) return;
    rlimit rl{};
    unsigned top = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                       ? static_cast<unsigned>(std::min<rlim_t>(rl.rlim_cur, 1u << 20))
                       : 1u << 16;
    for (unsigned fd = lo; fd <= hi && fd < top; ++fd) ::close(static_cast<int>(fd));
  };
  range(3, static_cast<unsigned>(keep) - 1);
  range(static_cast<unsigned>(keep) + 1, ~0u);
}

// The child's side, up to the exec. On any failure the errno goes to the report pipe and
// the child ends with status 127.
[[noreturn]] void child_exec(const ChildSetup& s) {
  // Our signal handlers must not run here (they would run on our memory): every signal at
  // its default, as ignored ones would otherwise survive the exec too (the server ignores
  // SIGPIPE, a shell without job control starts background commands with SIGINT and SIGQUIT
  // ignored). Then no mask.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // SIGKILL, SIGSTOP and the numbers the C library keeps for itself refuse: they need nothing.
  for (int sig = 1; sig < NSIG; ++sig) (void)::sigaction(sig, &dfl, nullptr);
  int e = 0;
  // The child dies with the thread that waits for it, so it never outlives the server, even
  // one killed with SIGKILL. Should the server have died before the signal was set, the
  // child has been handed to another parent already: then it ends here.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
    e = errno;
  } else if (::getppid() != s.parent) {
    e = ESRCH;
  } else if (!place(-1, 0, O_RDONLY) || !place(s.out_fd, 1, O_WRONLY) ||
             !place(s.err_fd == -2 ? 1 : s.err_fd, 2, O_WRONLY)) {
    e = errno;
  } else {
    // Descriptors opened without O_CLOEXEC (by a library, say) never reach the program.
    close_from_3(s.report_fd);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvpe(s.file, s.argv, s.envp);
    e = errno;
  }
  while (::write(s.report_fd, &e, sizeof e) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// Creates the child: its pid, or -1 with errno. Every signal is blocked in this thread
// meanwhile, so no handler of ours runs in the child before it has reset them.
[[gnu::noinline]] pid_t spawn_child(const ChildSetup* s) {
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::vfork();
  if (pid == 0) child_exec(*s);
  const int e = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = e;
  return pid;
}

// The children that run() is waiting for, so that the process can end them before it ends.
struct Children {
  std::mutex mu;
  std::condition_variable gone;
  bool ending = false;
  std::unordered_map<pid_t, int> running;  // pid -> pidfd (-1 without one)
  int unreaped = 0;
};

Children& children() {
  // Never destroyed: runs on other threads may still end while the process exits.
  static Children* c = new Children();
  return *c;
}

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
  Children& reg = children();
  {
    std::lock_guard lock(reg.mu);
    if (reg.ending) return fail(Error(std::string(kEnding), ErrKind::Canceled));
  }

  Exit result;
  Reader out, err;
  Pipe out_pipe, err_pipe;
  const bool read_out = opts.out.read() || (opts.merge_err && opts.err.read());
  const bool read_err = !opts.merge_err && opts.err.read();
  if (read_out) out_pipe = TRY(make_pipe());
  if (read_err) err_pipe = TRY(make_pipe());

  Pipe report = TRY(make_pipe());
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  ChildSetup setup;
  setup.parent = ::getpid();
  // A discarded stream goes to /dev/null rather than a pipe nobody reads.
  setup.out_fd = read_out ? out_pipe.w.fd : -1;
  setup.err_fd = opts.merge_err ? -2 : read_err ? err_pipe.w.fd : -1;
  setup.report_fd = report.w.fd;
  setup.file = cargv[0];
  setup.argv = cargv.data();
  setup.envp = environ;

  pid_t pid = spawn_child(&setup);
  if (pid < 0) {
    const int e = errno;
    return fail(Error("fork/exec " + argv[0] + ": " + sys_reason(e), errno_kind(e), e));
  }
  report.w.reset();
  {
    // EOF: the exec took (the pipe closed with it). Otherwise the child's errno, and it ended.
    int child_errno = 0;
    ssize_t n;
    while ((n = ::read(report.r.fd, &child_errno, sizeof child_errno)) < 0 && (errno == EINTR || errno == EAGAIN)) {
      pollfd p{report.r.fd, POLLIN, 0};
      (void)::poll(&p, 1, -1);  // only a pause: the read above is what is checked
    }
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      return fail(start_error(argv[0], child_errno));
    }
  }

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
  {
    // Known to end_children until reaped; one that started while the process began to end
    // goes at once.
    std::lock_guard lock(reg.mu);
    ++reg.unreaped;
    if (reg.ending) {
      kill_child();
    } else {
      reg.running.emplace(pid, pidfd.fd);
    }
  }
  auto finish = [&] {
    {
      // Out of the table before the pid is reaped and may name another process.
      std::lock_guard lock(reg.mu);
      reg.running.erase(pid);
    }
    reap();
    std::lock_guard lock(reg.mu);
    if (--reg.unreaped == 0) reg.gone.notify_all();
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
    finish();
    throw;
  }
  out.fd.reset();
  err.fd.reset();
  finish();
  if (wait_error != 0) return fail(Error("poll: " + errno_text(wait_error), errno_kind(wait_error), wait_error));
  // A child that ended by itself was not stopped, whatever was asked meanwhile.
  result.timed_out = result.timed_out && !result.exited;
  result.canceled = stopped.load() && !result.timed_out && !result.exited;
  return result;
}

bool end_children(std::chrono::milliseconds limit) {
  Children& reg = children();
  std::unique_lock lock(reg.mu);
  reg.ending = true;
  for (const auto& [pid, fd] : reg.running) {
    if (fd >= 0) {
      pidfd_kill(fd);
    } else {
      ::kill(pid, SIGKILL);
    }
  }
  return reg.gone.wait_for(lock, limit, [&] { return reg.unreaped == 0; });
}

}  // namespace lib::proc
