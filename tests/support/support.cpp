/*
 * Helpers behind the test suites: temporary folders, running a child program with its output
 * captured, finding the build's paths, running a test again as an ordinary user, build-wide shared
 * fixtures and polling waits. run() spawns the child with three pipes and reads both output pipes
 * under one deadline, then reaps it. The build paths are read once from the nearest test-paths.txt
 * above the running executable and cached for the whole process. passes_as_user() chains give_to,
 * as_user, runnable_by_anyone and run to start this same test binary again under setpriv.
 * shared_fixture() serialises fixture building across processes with a file lock and a ready
 * marker.
 */
#include "support/support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMDIR counts as unset, so the folder goes under /tmp; mkdtemp rewrites the trailing
  // XXXXXX in place, which is why the writable buffer of the string is passed.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/mstest-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Make everything removable again (tests make folders unreadable).
  std::error_code ec;
  // Permission errors are skipped and reported through ec rather than thrown, because a destructor
  // must not throw; every folder reached is opened up to 0700 first, so remove_all can then delete
  // what it contains.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinks are skipped because chmod would change the link's target, which may lie outside
    // this folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  // This is testsupport::remove_all, which ignores errors, so a leftover that still cannot be
  // removed does not stop the test.
  remove_all(path_);
}

// Any existing file is truncated; the returned path is join(rel), so callers can hand it straight
// to the code under test.
std::string TempDir::write(const std::string& rel, const std::string& content) const {
  std::string p = join(rel);
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << content;
  return p;
}

std::string TempDir::mkdir(const std::string& rel) const {
  std::string p = join(rel);
  std::filesystem::create_directories(p);
  return p;
}

// The pipes are close-on-exec so that only the ends dup2'd onto 0, 1 and 2 survive into the child;
// dup2 clears that flag on the new descriptor.
RunResult run(const std::vector<std::string>& argv, const RunOptions& opts) {
  int outp[2], errp[2], inp[2];
  if (::pipe2(outp, O_CLOEXEC) || ::pipe2(errp, O_CLOEXEC) || ::pipe2(inp, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inp[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errp[1], 2);
  // The working folder is changed in the child, between fork and exec, so the test process keeps
  // its own folder.
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());

  // The environment is rebuilt as a sorted map: unset_env is applied first and env second, so a
  // key that appears in both ends up set; PWD follows cwd so that shells in the child agree with
  // the folder.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& k : opts.unset_env) env.erase(k);
  for (auto& [k, v] : opts.env) env[k] = v;
  if (!opts.cwd.empty()) env["PWD"] = opts.cwd;
  std::vector<std::string> envs;
  for (auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  // argv is copied because posix_spawnp takes non-const char pointers.
  std::vector<std::string> argcopy = argv;
  for (auto& s : argcopy) args.push_back(s.data());
  args.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(outp[1]);
  ::close(errp[1]);
  ::close(inp[0]);
  RunResult res;
  // A failed spawn is not thrown: the result keeps status -1 and err carries the strerror text, so
  // the caller checks it like any other failed run.
  if (rc != 0) {
    ::close(outp[0]);
    ::close(errp[0]);
    ::close(inp[1]);
    res.err = std::string("spawn failed: ") + std::strerror(rc);
    return res;
  }
  // All of the input is written before any output is read, and stdin is then closed so the child
  // sees end of input.
  if (!opts.input.empty()) {
    ssize_t ignored = ::write(inp[1], opts.input.data(), opts.input.size());
    (void)ignored;
  }
  ::close(inp[1]);
  // A single deadline covers the whole run; for example, with the default 60 seconds every poll
  // waits only for what remains of that minute.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opts.timeout_seconds);
  pollfd fds[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Once the deadline has passed, the child is killed and reading stops; waitpid below then
    // reaps it, and because it ended by a signal the status comes back as -1.
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    // poll is retried when a signal interrupts it.
    int n = ::poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      // A finished pipe has its fd set to -1, which poll ignores; POLLHUP and POLLERR count as
      // readable so the read below returns 0 or -1 and the pipe gets closed.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      // A read of 0 (end of file) or an error closes that pipe; the loop ends when both are
      // closed.
      if (r > 0) {
        (i == 0 ? res.out : res.err).append(buf, static_cast<size_t>(r));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int st = 0;
  ::waitpid(pid, &st, 0);
  // Only a normal exit gives a status; a child that was killed or signalled yields -1.
  res.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return res;
}

namespace {

// binary is the folder where test-paths.txt was found.
struct BuildPaths {
  std::string binary;
  std::map<std::string, std::string> entries;  // the key=value lines of test-paths.txt
};

// The function-local static is initialised once and in a thread-safe way; if the lambda throws,
// the static stays uninitialised and the next call searches again.
const BuildPaths& build_paths() {
  static const BuildPaths paths = [] {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("cannot read /proc/self/exe: " + ec.message());
    // The search starts at the running executable's folder and climbs toward the root.
    for (std::filesystem::path dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
      std::ifstream in(dir / "test-paths.txt");
      if (in) {
        BuildPaths p;
        p.binary = dir.string();
        // Each line is split at its first '=', so values may themselves contain '='. Lines without
        // '=' are skipped, and a repeated key keeps its last value.
        for (std::string line; std::getline(in, line);) {
          const size_t eq = line.find('=');
          if (eq != std::string::npos) p.entries[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return p;
      }
      // The root is its own parent_path, so without this check the loop would never end.
      if (dir == dir.root_path()) break;
    }
    throw std::runtime_error("no test-paths.txt in a folder above " + exe.string() + " (run cmake on the build folder)");
  }();
  return paths;
}

// A key that is missing or has an empty value throws and names the folder searched.
const std::string& build_path(const std::string& key) {
  const auto& entries = build_paths().entries;
  const auto it = entries.find(key);
  if (it == entries.end() || it->second.empty())
    throw std::runtime_error("test-paths.txt in " + build_paths().binary + " names no " + key);
  return it->second;
}

}  // namespace

const std::string& binary_dir() { return build_paths().binary; }
const std::string& source_dir() { return build_path("source"); }
const std::string& embedded_web_dist() { return build_path("web_dist"); }

std::string executable() { return build_path("executable"); }

// When there is no "nobody" entry, the struct's default ids are kept.
OrdinaryUser ordinary_user() {
  OrdinaryUser u;
  if (const struct passwd* pw = ::getpwnam("nobody")) {
    u.uid = pw->pw_uid;
    u.gid = pw->pw_gid;
  }
  return u;
}

// The trailing "--" ends setpriv's options, so the program and its arguments can be appended after
// it.
std::vector<std::string> as_user(const OrdinaryUser& u) {
  return {"setpriv", "--reuid=" + std::to_string(u.uid), "--regid=" + std::to_string(u.gid), "--clear-groups", "--"};
}

// lchown changes symlinks themselves and not their targets; the walk does not descend into linked
// folders, and any failure throws.
void give_to(const std::string& path, const OrdinaryUser& u) {
  if (::lchown(path.c_str(), u.uid, u.gid) != 0) throw std::runtime_error("chown " + path);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (::lchown(it->path().c_str(), u.uid, u.gid) != 0) throw std::runtime_error("chown " + it->path().string());
  }
  if (ec) throw std::runtime_error("walk " + path + ": " + ec.message());
}

// canonical resolves links such as /proc/self/exe to the real file. Every folder from the file's
// parent up to the root needs the others-execute bit, and the file itself needs others read and
// execute, or a 0755 copy is made in dir. For example, a build under a 0700 home folder gets
// copied.
std::string runnable_by_anyone(const std::string& program, const std::string& dir) {
  std::string real = std::filesystem::canonical(program).string();
  bool reachable = true;
  struct stat st {};
  for (auto p = std::filesystem::path(real).parent_path(); reachable; p = p.parent_path()) {
    reachable = ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH);
    if (p == p.root_path()) break;
  }
  if (reachable && ::stat(real.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) && (st.st_mode & S_IROTH)) return real;
  std::string copy = dir + "/" + std::filesystem::path(real).filename().string();
  std::filesystem::copy_file(real, copy, std::filesystem::copy_options::overwrite_existing);
  ::chmod(copy.c_str(), 0755);
  return copy;
}

::testing::AssertionResult passes_as_user(const std::string& test_name, const OrdinaryUser& u) {
  // The folder is given to the user so the child can write its temporary files there; the copy
  // made in it afterwards is owned by root but readable through mode 0755.
  TempDir tmp;
  give_to(tmp.path(), u);
  std::vector<std::string> argv = as_user(u);
  argv.push_back(runnable_by_anyone("/proc/self/exe", tmp.path()));
  // The child must exit 0 and also report exactly one passed test, so a filter that matches no
  // test counts as a failure.
  argv.push_back("--gtest_filter=" + test_name);
  RunOptions opts;
  opts.env["TMPDIR"] = tmp.path();
  opts.cwd = tmp.path();
  RunResult r = run(argv, opts);
  if (r.status == 0 && r.out.find("[  PASSED  ] 1 test.") != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "as uid " << u.uid << ": status " << r.status << "\n" << r.out << r.err;
}

// A missing or unreadable file yields an empty string.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// lstat means a dangling symlink still counts as existing.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void remove_all(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// The lock file sits beside the folder and is never removed. flock blocks the other processes
// until the builder closes it. The ready marker is written last, so a folder left without it by an
// interrupted run is deleted and rebuilt. The build happens in a folder named after this process's
// pid and is published with a single rename.
std::string shared_fixture(const std::string& folder, const std::function<void(const std::string&)>& make) {
  std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
  const int lock = ::open((folder + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock the fixture folder " + folder);
  try {
    if (!exists(folder + "/ready")) {
      const std::string work = folder + ".part-" + std::to_string(::getpid());
      remove_all(work);
      remove_all(folder);
      std::filesystem::create_directories(work);
      make(work);
      std::ofstream(work + "/ready").close();
      std::filesystem::rename(work, folder);
    }
  } catch (...) {
    ::close(lock);
    throw;
  }
  ::close(lock);
  return folder;
}

// The static builds the clip at most once per process; shared_fixture makes sure it is built at
// most once per build folder.
const std::string& small_clip() {
  static const std::string file =
      shared_fixture(binary_dir() + "/test-media/small-clip-1", [](const std::string& work) {
        auto r = run({"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      "testsrc=size=160x120:rate=10:duration=1", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                      "-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-pix_fmt", "yuv420p", "-c:a", "aac",
                      "-shortest", work + "/clip.mp4"});
        if (r.status != 0) throw std::runtime_error("making the clip failed: " + r.err);
      }) +
      "/clip.mp4";
  return file;
}

::testing::AssertionResult WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline,
                                   std::string_view what, std::chrono::milliseconds poll) {
  // The condition is asked before the deadline is checked, so even a deadline of 0 asks it once;
  // the poll sleep comes only after a miss.
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) {
      return ::testing::AssertionFailure() << "gave up after " << deadline.count() << " ms waiting for " << what;
    }
    std::this_thread::sleep_for(poll);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testsupport
