// The folder watcher against the real kernel, in temporary folders, driven by the shell's
// own mv, cp and rm. A run of operations ends by creating a marker file; as events come in
// order, the calls before the marker's are all the operations caused.
#include "lib/watch/watch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/exec/executor.hpp"
#include "support/support.hpp"

namespace {

using lib::watch::Watcher;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testsupport::TempDir;

void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// Every call as "+path" (create) or "-path" (remove), and every reported error.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
  std::vector<std::string> errors;
  std::function<void(const std::string&)> on_create;  // under mu; runs after recording, unlocked

  void hook(std::function<void(const std::string&)> f) {
    std::lock_guard lk(mu);
    on_create = std::move(f);
  }
  lib::watch::WatcherEvent create() {
    return [this](const std::string& p) {
      std::function<void(const std::string&)> f;
      {
        std::lock_guard lk(mu);
        calls.push_back("+" + p);
        cv.notify_all();
        f = on_create;
      }
      if (f) f(p);
    };
  }
  lib::watch::WatcherEvent remove() {
    return [this](const std::string& p) { push("-" + p); };
  }
  lib::watch::ErrorEvent error() {
    return [this](const lib::Error& e) {
      std::lock_guard lk(mu);
      errors.push_back(e.msg);
      cv.notify_all();
    };
  }
  void push(std::string s) {
    std::lock_guard lk(mu);
    calls.push_back(std::move(s));
    cv.notify_all();
  }
  // Waits for a call and returns (and forgets) everything recorded before it.
  std::vector<std::string> until(const std::string& call) {
    std::unique_lock lk(mu);
    bool seen = cv.wait_for(lk, std::chrono::seconds(20), [&] {
      for (const auto& c : calls)
        if (c == call) return true;
      return false;
    });
    EXPECT_TRUE(seen) << "no " << call;
    std::vector<std::string> before;
    size_t i = 0;
    for (; i < calls.size() && calls[i] != call; ++i) before.push_back(calls[i]);
    calls.erase(calls.begin(), calls.begin() + static_cast<long>(std::min(calls.size(), i + 1)));
    return before;
  }
};

// A watched folder W with its watcher; mark() ends a run of operations.
struct Fixture {
  TempDir tmp;
  std::string w = tmp.mkdir("w");
  std::string out = tmp.mkdir("out");
  Recorder rec;
  std::shared_ptr<Watcher> watcher;
  int marks = 0;

  Fixture() {
    auto made = lib::watch::NewWatcher(rec.create(), rec.remove(), rec.error());
    EXPECT_TRUE(made) << made.error().msg;
    watcher = *made;
    EXPECT_TRUE(watcher->Add(w));
  }
  std::vector<std::string> mark() {
    std::string m = w + "/.mark" + std::to_string(++marks);
    int fd = ::open(m.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    ::close(fd);
    return rec.until("+" + m);
  }
};

// A step's command with "W/" and "O/" standing for the watched and the outside folder. One
// pass over the written command: a folder whose own name ends in W or O (temporary names
// are random) is not expanded again.
std::string expand_folders(std::string_view cmd, const std::string& w, const std::string& out) {
  std::string s;
  for (size_t i = 0; i < cmd.size(); ++i) {
    if (i + 1 < cmd.size() && cmd[i + 1] == '/' && (cmd[i] == 'W' || cmd[i] == 'O')) {
      s += (cmd[i] == 'W' ? w : out) + "/";
      ++i;
    } else {
      s += cmd[i];
    }
  }
  return s;
}

TEST(Watcher, StepCommandsNameTheirFoldersOnce) {
  struct Row { const char* w; const char* out; const char* cmd; const char* want; };
  const Row rows[] = {
      {"/t/mstest-abcW/w", "/t/mstest-abcW/out", "mv W/b O/b", "mv /t/mstest-abcW/w/b /t/mstest-abcW/out/b"},
      {"/t/mstest-abcO/w", "/t/mstest-abcO/out", "mv O/b W/b", "mv /t/mstest-abcO/out/b /t/mstest-abcO/w/b"},
      {"/t/W", "/t/O", "touch W/a; rm W/a", "touch /t/W/a; rm /t/W/a"},
  };
  for (const auto& r : rows) EXPECT_EQ(expand_folders(r.cmd, r.w, r.out), r.want) << r.cmd;
}

TEST(Watcher, OperationsInAWatchedFolder) {
  Fixture f;
  const std::string& w = f.w;
  struct Step {
    std::string cmd;
    std::vector<std::string> calls;
  };
  const std::vector<Step> steps = {
      {"touch W/a", {"+W/a"}},
      {"echo x >> W/a; chmod 600 W/a", {}},
      {"mv W/a W/b", {"-W/a", "+W/b"}},
      {"mv W/b O/b", {"-W/b"}},
      {"mv O/b W/b", {"+W/b"}},
      {"mkdir W/d; touch W/d/x", {"+W/d"}},
      {"cp -r W/d W/e", {"+W/e"}},
      {"rm W/b", {"-W/b"}},
  };
  for (const auto& s : steps) {
    sh(expand_folders(s.cmd, w, f.out));
    std::vector<std::string> want;
    for (auto c : s.calls) want.push_back(c.substr(0, 1) + w + c.substr(2));
    EXPECT_THAT(f.mark(), ElementsAreArray(want)) << s.cmd;
  }
}

TEST(Watcher, WatchedFilesAndFoldersReportThemselves) {
  Fixture f;
  const std::string show = f.w + "/Show", season = show + "/Season 1", ep = season + "/S01E01.mkv";
  sh("mkdir -p '" + season + "' && touch '" + ep + "' '" + season + "/S01E02.mkv'");
  f.mark();
  for (const auto& p : {show, season, ep}) ASSERT_TRUE(f.watcher->Add(p)) << p;

  // A watched file: its own watch first, then its folder's.
  sh("rm '" + ep + "'");
  EXPECT_THAT(f.mark(), ElementsAre("-" + ep, "-" + ep));

  ASSERT_TRUE(f.watcher->Add(season + "/S01E02.mkv"));
  sh("rm -r '" + show + "'");
  // Deepest first; each watched entry twice (its own watch and its folder's).
  EXPECT_THAT(f.mark(), ElementsAre("-" + season + "/S01E02.mkv", "-" + season + "/S01E02.mkv", "-" + season,
                                    "-" + season, "-" + show, "-" + show));
}

TEST(Watcher, AFolderMovedAwayLeavesTheWatchList) {
  Fixture f;
  const std::string sub = f.w + "/sub";
  sh("mkdir '" + sub + "'");
  f.mark();
  ASSERT_TRUE(f.watcher->Add(sub));
  sh("mv '" + sub + "' '" + f.out + "/sub'");
  EXPECT_THAT(f.mark(), ElementsAre("-" + sub, "-" + sub));
  // The kernel would report this under the old path, where nothing is.
  sh("touch '" + f.out + "/sub/late.mkv'");
  EXPECT_THAT(f.mark(), ElementsAre());
}

TEST(Watcher, AFolderRenamedInsideAndAddedAgainKeepsReporting) {
  Fixture f;
  const std::string sub = f.w + "/sub", renamed = f.w + "/renamed";
  sh("mkdir '" + sub + "'");
  f.mark();
  ASSERT_TRUE(f.watcher->Add(sub));
  // As the library watcher does: every new folder is watched. The hook may still be running
  // for the last mark when the body ends, so it holds copies rather than the body's locals;
  // the watcher outlives it (letting it go joins the loop).
  Watcher* w = f.watcher.get();
  f.rec.hook([w, renamed](const std::string& p) {
    if (p == renamed) (void)w->Add(p);
  });
  sh("mv '" + sub + "' '" + renamed + "'");
  // The folder's own move report names the old path, or nothing when it is read only
  // after the folder was added under its new name: never the new name.
  auto calls = f.mark();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 2), ElementsAre("-" + sub, "+" + renamed));
  for (size_t i = 2; i < calls.size(); ++i) EXPECT_EQ(calls[i], "-" + sub);
  sh("touch '" + renamed + "/x.mkv'");
  EXPECT_THAT(f.mark(), ElementsAre("+" + renamed + "/x.mkv"));
  // One watch, known by its new name only.
  EXPECT_FALSE(f.watcher->Remove(sub));
  EXPECT_TRUE(f.watcher->Remove(renamed));
  sh("touch '" + renamed + "/y.mkv'");
  EXPECT_THAT(f.mark(), ElementsAre());
}

TEST(Watcher, AddAndRemoveErrors) {
  Fixture f;
  TempDir cwd_dir;
  const std::string rel_target = cwd_dir.mkdir("rel");
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(cwd_dir.path().c_str()), 0);
  auto added = f.watcher->Add("./rel/../rel/");
  auto missing = f.watcher->Add("nothing/here");
  auto never = f.watcher->Remove("elsewhere");
  ASSERT_EQ(::chdir(old), 0);

  ASSERT_TRUE(added) << added.error().msg;
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().msg, "stat " + cwd_dir.path() + "/nothing/here: no such file or directory");
  EXPECT_FALSE(never);

  sh("touch '" + rel_target + "/a'");
  f.mark();  // the marker lives in W; the relative watch reports its absolute path
  sh("touch '" + rel_target + "/b'");
  EXPECT_THAT(f.mark(), ElementsAre("+" + rel_target + "/b"));
}

TEST(Watcher, CloseFromAnotherThreadWhileACallbackBlocks) {
  Fixture f;
  std::mutex gate;
  std::unique_lock held(gate);
  std::atomic<int> entered{0};
  f.rec.hook([&](const std::string&) {
    entered++;
    std::lock_guard lk(gate);
  });
  sh("touch '" + f.w + "/a' '" + f.w + "/b' '" + f.w + "/c'");
  while (entered == 0) std::this_thread::yield();
  std::thread closer([&] { EXPECT_TRUE(f.watcher->Close()); });
  while (!f.watcher->closed()) std::this_thread::yield();
  held.unlock();
  closer.join();
  EXPECT_EQ(entered.load(), 1);
  {
    std::lock_guard lk(f.rec.mu);
    EXPECT_THAT(f.rec.calls, ElementsAre("+" + f.w + "/a"));
  }
  EXPECT_TRUE(f.watcher->Close());  // a second Close does nothing
  EXPECT_FALSE(f.watcher->Add(f.w));
}

TEST(Watcher, CloseFromInsideACallback) {
  Fixture f;
  std::atomic<int> calls{0};
  // The owner is let go below while the callback may still run: the callback holds the
  // watcher itself, which the owner's release waits for.
  Watcher* w = f.watcher.get();
  f.rec.hook([&calls, w](const std::string&) {
    calls++;
    EXPECT_TRUE(w->Close());
  });
  sh("touch '" + f.w + "/a' '" + f.w + "/b'");
  f.rec.until("+" + f.w + "/a");
  // The loop ends by itself; dropping the last owner afterwards joins it.
  f.watcher.reset();
  EXPECT_EQ(calls.load(), 1);
}

TEST(Watcher, TheLastOwnerLettingGoInsideACallback) {
  // The watcher's thread finishes the callback after the test body has seen it run, so what
  // the callback touches is never destroyed; only the folder is removed.
  static Fixture* f = new Fixture;
  static std::atomic<bool> done{false};
  f->rec.hook([](const std::string&) {
    f->watcher.reset();  // the destructor runs on the watcher's own thread
    done = true;
  });
  sh("touch '" + f->w + "/a'");
  while (!done) std::this_thread::yield();
  // The thread that let go of its watcher waits to be joined, and is joined here.
  lib::exec::JoinEnded();
  testsupport::remove_all(f->tmp.path());
}

TEST(Watcher, AThrowingCallbackIsReportedAndTheLoopGoesOn) {
  Fixture f;
  f.rec.hook([&](const std::string& p) {
    if (p == f.w + "/bad") throw std::runtime_error("boom");
  });
  sh("touch '" + f.w + "/bad' '" + f.w + "/good'");
  EXPECT_THAT(f.mark(), ElementsAre("+" + f.w + "/bad", "+" + f.w + "/good"));
  std::lock_guard lk(f.rec.mu);
  EXPECT_THAT(f.rec.errors, ElementsAre("watch callback: boom"));
}

TEST(Watcher, AnOverflowIsReportedOnceAndDeliveryResumes) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  if (!(limit_file >> limit) || limit <= 0 || limit > 100000) GTEST_SKIP() << "unusual queue limit";
  Fixture f;
  std::mutex gate;
  std::unique_lock held(gate);
  std::atomic<bool> entered{false};
  f.rec.hook([&](const std::string& p) {
    if (p == f.w + "/first") {
      entered = true;
      std::lock_guard lk(gate);
    }
  });
  sh("touch '" + f.w + "/first'");
  while (!entered) std::this_thread::yield();
  const std::string many = f.tmp.mkdir("w/many");
  ASSERT_TRUE(f.watcher->Add(many));
  for (long i = 0; i < limit + 50; ++i) {
    int fd = ::open((many + "/" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  held.unlock();
  {
    // The overflow is the last event queued: once it is read the queue has room again.
    std::unique_lock lk(f.rec.mu);
    ASSERT_TRUE(f.rec.cv.wait_for(lk, std::chrono::seconds(30), [&] { return !f.rec.errors.empty(); }));
  }
  f.mark();
  std::lock_guard lk(f.rec.mu);
  EXPECT_THAT(f.rec.errors, ElementsAre(std::string(lib::watch::kOverflow)));
}

}  // namespace
