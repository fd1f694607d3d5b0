/*
 * Runs lib::proc::run against real shell children and checks what it hands back: captured, merged,
 * chunked or discarded streams, Go-style status texts, start errors, and the timed_out and
 * canceled flags. Every TEST_P case runs twice through the Proc fixture, once waiting on a pidfd
 * and once on the waitpid fallback, because opts() copies the parameter into use_pidfd. Most cases
 * end by calling no_children, so a run that returns or throws must already have reaped what it
 * started. The fork-based and death tests check what happens to children when the waiting process
 * itself goes away, or when end_children is called.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "lib/proc/proc.hpp"
#include "support/support.hpp"

using lib::proc::RunOptions;
using lib::proc::run;

namespace {

// The whole script is one argument after -c, so redirections and $$ inside it are handled by the
// shell, not by run.
std::vector<std::string> sh(const std::string& script) { return {"sh", "-c", script}; }

// No child of this process is left, running or unreaped.
bool no_children() {
  // WNOHANG keeps the check from blocking. A running child makes waitpid return 0 and an unreaped
  // zombie returns its pid, so only "no children at all" gives -1 with ECHILD.
  int st;
  return ::waitpid(-1, &st, WNOHANG) == -1 && errno == ECHILD;
}

// Every case runs with the pidfd and with the waitpid fallback.
class Proc : public ::testing::TestWithParam<bool> {
 protected:
  // Every TEST_P starts from these options, which is how each case covers both ways of waiting.
  RunOptions opts() const {
    RunOptions o;
    o.use_pidfd = GetParam();
    return o;
  }
};

// The generator turns the bool into a readable suffix, e.g.
// Waits/Proc.DeadlineKillsAndReaps/pidfd.
INSTANTIATE_TEST_SUITE_P(Waits, Proc, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "pidfd" : "waitpid"; });

TEST_P(Proc, StreamsAreCapturedMergedStreamedOrDiscarded) {
  // The writes alternate between stdout and stderr, so the merged rows' "aBcD" is only possible if
  // both streams feed one pipe in write order.
  const std::string script = "printf a; printf B >&2; printf c; printf D >&2";
  struct Row {
    const char* name;
    bool out, err, merge;
    const char* want_out;
    const char* want_err;
  };
  // merge_err sends stderr to wherever the captured side is: with out captured the merged text
  // lands in out, and with only err captured it lands in err.
  const Row rows[] = {
      {"both apart", true, true, false, "ac", "BD"},
      {"out only", true, false, false, "ac", ""},
      {"err only", false, true, false, "", "BD"},
      {"merged", true, false, true, "aBcD", ""},
      {"merged as err", false, true, true, "", "aBcD"},
      {"discarded", false, false, false, "", ""},
  };
  for (const auto& r : rows) {
    auto o = opts();
    o.out.capture = r.out;
    o.err.capture = r.err;
    o.merge_err = r.merge;
    auto e = run(sh(script), o);
    ASSERT_TRUE(e) << r.name << ": " << e.error().msg;
    EXPECT_TRUE(e->success()) << r.name;
    EXPECT_EQ(e->out, r.want_out) << r.name;
    EXPECT_EQ(e->err, r.want_err) << r.name;
  }

  // Chunks of the size asked for, on both streams; a capture keeps only its cap.
  auto o = opts();
  std::string seen_out, seen_err;
  size_t biggest = 0;
  // Chunks arrive as the child writes. With chunk_size 3 the ten digits must come as at least four
  // calls, none longer than 3 bytes.
  o.out.on_chunk = [&](std::string_view c) {
    seen_out += c;
    biggest = std::max(biggest, c.size());
  };
  o.out.chunk_size = 3;
  o.err.on_chunk = [&](std::string_view c) { seen_err += c; };
  o.err.capture = true;
  // The cap limits only the captured copy: err keeps its first 4 bytes, "time", while the callback
  // still sees all of stderr. out has a callback but no capture, so e->out stays empty.
  o.err.cap = 4;
  auto e = run(sh("printf 0123456789; printf 'time=00:00:01 time=00:00:02' >&2"), o);
  ASSERT_TRUE(e);
  EXPECT_EQ(seen_out, "0123456789");
  EXPECT_LE(biggest, 3u);
  EXPECT_EQ(e->out, "");
  EXPECT_EQ(seen_err, "time=00:00:01 time=00:00:02");
  EXPECT_EQ(e->err, "time");
  EXPECT_TRUE(no_children());
}

TEST_P(Proc, ExitStatusesInGoForm) {
  struct Row {
    const char* script;
    bool exited;
    int code;
    // A null status means status() must succeed. Any other text must equal status()'s error
    // message exactly.
    const char* status;  // nullptr: success
  };
  const Row rows[] = {
      {"exit 0", true, 0, nullptr},
      {"exit 3", true, 3, "exit status 3"},
      {"exit 255", true, 255, "exit status 255"},
      {"kill -TERM $$", false, -1, "signal: terminated"},
      {"kill -KILL $$", false, -1, "signal: killed"},
      {"kill -INT $$", false, -1, "signal: interrupt"},
  };
  // Started in the background by a shell without job control, the parent ignores SIGINT;
  // its children must not.
  // The parent's disposition comes back however the rows end (an ASSERT returns early).
  struct RestoreInt {
    // The destructor restores the saved SIGINT disposition on every way out of the test, including
    // an ASSERT that returns early.
    struct sigaction old {};
    ~RestoreInt() { sigaction(SIGINT, &old, nullptr); }
  } restore;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // An ignored disposition survives exec, so the "kill -INT $$" row can end in "signal: interrupt"
  // only if run gives the child the default SIGINT action again.
  ASSERT_EQ(sigaction(SIGINT, &ignore, &restore.old), 0);
  for (const auto& r : rows) {
    auto e = run(sh(r.script), opts());
    ASSERT_TRUE(e) << r.script;
    EXPECT_EQ(e->exited, r.exited) << r.script;
    EXPECT_EQ(e->code, r.code) << r.script;
    auto st = e->status();
    if (r.status == nullptr) {
      EXPECT_TRUE(st) << r.script;
    } else {
      ASSERT_FALSE(st) << r.script;
      EXPECT_EQ(st.error().msg, r.status);
    }
  }
  EXPECT_TRUE(no_children());
}

TEST_P(Proc, StartFailures) {
  testsupport::TempDir dir;
  // With the execute bits removed, the shebang never matters: exec fails with EACCES, which is
  // reported as "permission denied".
  std::string plain = dir.write("not-executable", "#!/bin/sh\n");
  ::chmod(plain.c_str(), 0644);
  struct Row {
    std::string name;
    std::string error;
  };
  // A bare name is looked up in PATH and reported in the "exec:" form. A name with a slash is
  // tried directly and reported as "fork/exec" followed by the errno text.
  const Row rows[] = {
      {"no-such-program-here", "exec: \"no-such-program-here\": executable file not found in $PATH"},
      {dir.join("missing"), "fork/exec " + dir.join("missing") + ": no such file or directory"},
      {plain, "fork/exec " + plain + ": permission denied"},
  };
  for (const auto& r : rows) {
    // "-version" is never seen by anything, because none of these programs start.
    auto e = run({r.name, "-version"}, opts());
    ASSERT_FALSE(e) << r.name;
    EXPECT_EQ(e.error().msg, r.error);
  }
  EXPECT_TRUE(no_children());
}

TEST_P(Proc, DeadlineKillsAndReaps) {
  auto o = opts();
  // Long enough for a shell to start and write on a busy machine; the flags are what count.
  o.timeout = std::chrono::milliseconds(1000);
  o.out.capture = true;
  // exec makes the child itself the sleep, so the one-second deadline kills it with SIGKILL. The
  // output written before the kill is still captured.
  auto e = run(sh("echo started; exec sleep 30"), o);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->timed_out);
  EXPECT_FALSE(e->canceled);
  EXPECT_FALSE(e->exited);
  EXPECT_EQ(e->signal, SIGKILL);
  EXPECT_EQ(e->status().error().msg, "signal: killed");
  EXPECT_EQ(e->out, "started\n");
  EXPECT_TRUE(no_children());
}

TEST_P(Proc, AGrandchildHoldingThePipeDoesNotHoldTheRun) {
  // The shell is killed at the deadline; its background sleep keeps the pipe open. Were
  // the run to wait for the end of the pipe, CTest's timeout would end this test.
  auto o = opts();
  o.timeout = std::chrono::milliseconds(1000);
  o.out.capture = true;
  // The shell prints its background sleep's pid and waits for it. After the shell is killed, that
  // sleep still holds the pipe's write end, so the run has to return without seeing end-of-file.
  auto e = run(sh("sleep 600 & echo $!; wait"), o);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->timed_out);
  ASSERT_FALSE(e->out.empty());
  // The sleep is the shell's child, not this process's, so no_children cannot see it; the test
  // kills it itself.
  pid_t grandchild = static_cast<pid_t>(std::stol(e->out));
  EXPECT_EQ(::kill(grandchild, SIGKILL), 0);
  EXPECT_TRUE(no_children());
}

TEST_P(Proc, StopBeforeAndWhileRunning) {
  std::stop_source before;
  before.request_stop();
  auto o = opts();
  o.stop = before.get_token();
  testsupport::TempDir dir;
  std::string marker = dir.join("ran");
  // The marker file is the proof: since it is absent, the stop was honoured before the command
  // ran, not merely reported afterwards.
  auto e = run(sh("touch " + marker), o);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().msg, "context canceled");
  EXPECT_TRUE(e.error().is(lib::ErrKind::Canceled));
  EXPECT_FALSE(testsupport::exists(marker));

  // Stopped from another thread once the child is running.
  std::stop_source during;
  auto o2 = opts();
  o2.stop = during.get_token();
  std::thread stopper;
  o2.out.on_chunk = [&](std::string_view) {
    // The first chunk shows the child is running. The joinable check starts the stopper thread
    // only once, however many chunks follow; it is joined after run returns.
    if (!stopper.joinable()) stopper = std::thread([&] { during.request_stop(); });
  };
  auto e2 = run(sh("echo ready; exec sleep 30"), o2);
  stopper.join();
  ASSERT_TRUE(e2);
  EXPECT_TRUE(e2->canceled);
  EXPECT_FALSE(e2->timed_out);
  EXPECT_EQ(e2->status().error().msg, "signal: killed");
  EXPECT_TRUE(no_children());
}

TEST_P(Proc, AFailingCallbackStillEndsAndReapsTheChild) {
  auto o = opts();
  o.out.on_chunk = [](std::string_view) { throw std::runtime_error("callback failed"); };
  // The exception leaves run unchanged, and no_children right after shows that the sleeping child
  // was ended and reaped on the way out.
  EXPECT_THROW((void)run(sh("echo ready; exec sleep 30"), o), std::runtime_error);
  EXPECT_TRUE(no_children());
}

TEST_P(Proc, TheChildSeesNoneOfOurDescriptors) {
  // A listening socket opened without close-on-exec, as a careless library would.
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(sock, 1), 0);
  // SIGPIPE is ignored here so the child's SigIgn mask can show whether run resets it.
  void (*old)(int) = ::signal(SIGPIPE, SIG_IGN);

  auto o = opts();
  o.out.capture = true;
  // ls lists the shell's descriptors, and readlink shows where its stdin points (not captured, so
  // expected to be /dev/null). /proc/self in grep's argument is grep's own status.
  auto e = run(sh("ls /proc/$$/fd; readlink /proc/$$/fd/0; grep SigIgn /proc/self/status"), o);
  ::signal(SIGPIPE, old);
  ::close(sock);
  ASSERT_TRUE(e);
  std::vector<std::string> lines;
  std::string line;
  for (char c : e->out) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // At least 0, 1 and 2 from ls, the readlink line and the SigIgn line.
  ASSERT_GE(lines.size(), 5u);
  // The shell's own descriptors only: 0, 1, 2 (and whatever it opens for itself above 9).
  for (const auto& l : lines) {
    if (l.empty() || !std::isdigit(static_cast<unsigned char>(l[0]))) continue;
    // Only bare numbers from ls are treated as descriptors; lines holding ':' are skipped.
    if (l.find(':') != std::string::npos) continue;
    int fd = std::stoi(l);
    EXPECT_TRUE(fd <= 2 || fd >= 10) << "descriptor " << fd << " reached the child";
    EXPECT_NE(fd, sock);
  }
  EXPECT_NE(e->out.find("/dev/null\n"), std::string::npos) << e->out;
  // SigIgn is a hex mask in which bit n-1 is set when signal n is ignored. SIGPIPE is 13, so bit
  // 12 (0x1000) must be clear.
  auto ign = e->out.substr(e->out.find("SigIgn:") + 7);
  unsigned long long mask = std::stoull(ign, nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << "SIGPIPE stays ignored in the child";
}

// True while pid names a process that has not ended (a zombie has ended).
bool running(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The state letter follows ") ", and rfind is used because the command name in parentheses may
  // itself contain ')'. A missing /proc entry reads as an empty string, which yields false.
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

TEST(ProcEnd, AChildDiesWithTheProcessThatWaitsForIt) {
  // Both ways a waiting process can go: killed (SIGKILL, nothing of it runs any more) and
  // ended by a signal it does not handle.
  for (int sig : {SIGKILL, SIGTERM}) {
    testsupport::TempDir dir;
    const std::string pidfile = dir.join("pid");
    // The forked child plays the waiting process: it calls run and is the shell's parent.
    const pid_t waiter = ::fork();
    ASSERT_GE(waiter, 0);
    if (waiter == 0) {
      // The pid is written to a temporary name and renamed into place, so the poll below never
      // reads a half-written pid.
      auto e = run(sh("echo $$ > " + pidfile + ".tmp && mv " + pidfile + ".tmp " + pidfile + " && exec sleep 60"));
      // _Exit leaves the forked copy without running exit handlers or the test framework's
      // teardown.
      std::_Exit(e ? 0 : 1);
    }
    ASSERT_TRUE(testsupport::WaitFor([&] { return testsupport::exists(pidfile); }, std::chrono::seconds(20),
                                     "the waiting process to write its child's pid"))
        << sig;
    const int child = std::stoi(testsupport::read_file(pidfile));
    ASSERT_TRUE(running(child));
    ::kill(waiter, sig);
    int st = 0;
    ::waitpid(waiter, &st, 0);
    // Checking WTERMSIG confirms the waiter really died of this signal. After SIGKILL none of its
    // code runs, so the child's end must come from something arranged before the kill.
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << sig;
    EXPECT_TRUE(testsupport::WaitFor([&] { return !running(child); }, std::chrono::seconds(10),
                                     "the child to end with its parent"))
        << "the child outlived its parent";
    // Cleanup for the failing case, so that no sleep outlives the test.
    if (running(child)) ::kill(child, SIGKILL);
  }
}

TEST(ProcEndDeathTest, EndChildrenKillsWhatRunsAndStartsNothingMore) {
  // The threadsafe style re-runs the test binary for the statement, which is needed because the
  // statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::promise<void> started;
        bool said = false;
        RunOptions o;
        o.out.on_chunk = [&](std::string_view) {
          // set_value may be called only once on a promise, so later chunks must not reach it.
          if (!said) started.set_value();
          said = true;
        };
        int failures = 0;
        std::thread t([&] {
          auto e = run(sh("echo ready; exec sleep 60"), o);
          // Each failure sets its own bit in the exit code: 1 for end_children returning false, 2
          // for the running child not being killed by SIGKILL, 4 for a later run not failing with
          // kEnding, and 8 for the child never starting.
          if (!e || e->exited || e->signal != SIGKILL) failures |= 2;
        });
        if (started.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) std::_Exit(8);
        if (!lib::proc::end_children(std::chrono::seconds(20))) failures |= 1;
        t.join();
        auto later = run(sh("true"));
        if (later || later.error().msg != lib::proc::kEnding) failures |= 4;
        std::_Exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ProcPrograms, FfprobeOnGarbageFailsWithAnEmptyText) {
  testsupport::TempDir dir;
  std::string garbage = dir.write("garbage.mkv", std::string(2000, 'z'));
  RunOptions o;
  o.out.capture = true;
  o.err.capture = true;
  o.timeout = std::chrono::seconds(10);
  // This needs ffprobe on PATH. "-v quiet" silences its messages, which is why the captured stderr
  // is expected to be empty even though garbage input makes it exit with 1.
  auto e = run({"ffprobe", "-show_format", "-show_streams", "-v", "quiet", "-of", "csv='p=0'", "-of", "json", "-i",
                garbage},
               o);
  ASSERT_TRUE(e) << e.error().msg;
  EXPECT_FALSE(e->success());
  EXPECT_EQ(e->err, "");
  auto st = e->status();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().msg, "exit status 1");
}

}  // namespace
