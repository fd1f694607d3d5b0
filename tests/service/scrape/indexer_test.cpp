// The indexer's runs, timer and library watching, with a recording catalogue in place of
// the lookups and real inotify in temporary folders.
#include "service/scrape/indexer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkgs/hashid/hashid.hpp"
#include "service/scrape/catalogue_keys.hpp"
#include "support/support.hpp"

namespace {

using namespace service::scrape;
using data::library_db::Media;
using testing::AllOf;
using testing::Each;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::Eq;
using testing::IsEmpty;
using testing::Le;
using testing::Not;
using testing::SizeIs;
using testsupport::TempDir;

void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }
void touch(const std::string& p) {
  int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << p;
  ::close(fd);
}

// Lines as "LEVEL msg key=value ...".
struct Lines : pkgs::log::Handler {
  std::mutex mu;
  std::vector<std::string> lines;
  void handle(pkgs::log::Level level, std::string_view msg, std::span<const pkgs::log::Attr> attrs) override {
    std::string l = level == pkgs::log::Level::Info ? "INFO " : level == pkgs::log::Level::Warn ? "WARN " : "ERROR ";
    l += msg;
    for (const auto& a : attrs) l += " " + a.key + "=" + a.value;
    std::lock_guard lk(mu);
    lines.push_back(std::move(l));
  }
  std::vector<std::string> take() {
    std::lock_guard lk(mu);
    return std::exchange(lines, {});
  }
};

// Records every call of the indexer into the catalogue; hooks let a test block or fail one.
struct Catalogue {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
  std::function<lib::Status(const std::string& call)> on;  // under mu; runs unlocked; default success

  void set_on(std::function<lib::Status(const std::string& call)> f) {
    std::lock_guard lk(mu);
    on = std::move(f);
  }
  lib::Status record(std::string call) {
    std::function<lib::Status(const std::string& call)> f;
    {
      std::lock_guard lk(mu);
      calls.push_back(call);
      cv.notify_all();
      f = on;
    }
    return f ? f(call) : lib::Status{};
  }
  static Entries entries(const std::shared_ptr<Catalogue>& self) {
    Entries e;
    e.readMovie = [THIS = self](const Media& m) { return THIS->record("readMovie " + std::to_string(m.ID)); };
    e.readTv = [THIS = self](const Media& m) { return THIS->record("readTv " + std::to_string(m.ID)); };
    e.searchMovie = [THIS = self](int64_t id, const std::string& p) { return THIS->record("searchMovie " + std::to_string(id) + " " + p); };
    e.searchTv = [THIS = self](int64_t id, const std::string& p) { return THIS->record("searchTv " + std::to_string(id) + " " + p); };
    e.searchTvSeasonNumber = [THIS = self](int64_t id, const std::string& show, const std::string& season, int64_t n) {
      return THIS->record("searchTvSeasonNumber " + std::to_string(id) + " " + show + " " + season + " " + std::to_string(n));
    };
    e.searchTvEpisodeNumber = [THIS = self](int64_t id, const std::string& season, const std::string& file, int64_t n) {
      return THIS->record("searchTvEpisodeNumber " + std::to_string(id) + " " + season + " " + file + " " + std::to_string(n));
    };
    e.Delete = [THIS = self](std::string_view key) { return THIS->record("Delete " + std::string(key)); };
    e.DeleteWithChildren = [THIS = self](std::string_view key) { return THIS->record("DeleteWithChildren " + std::string(key)); };
    e.DeleteMoviesIn = [THIS = self](int64_t id, const std::string& folder) {
      return THIS->record("DeleteMoviesIn " + std::to_string(id) + " " + folder);
    };
    return e;
  }
  // Waits for a call; returns and forgets everything recorded before it.
  std::vector<std::string> until(const std::string& call) {
    std::unique_lock lk(mu);
    bool seen = cv.wait_for(lk, std::chrono::seconds(20), [&] {
      return std::find(calls.begin(), calls.end(), call) != calls.end();
    });
    EXPECT_TRUE(seen) << "no call " << call;
    auto it = std::find(calls.begin(), calls.end(), call);
    std::vector<std::string> before(calls.begin(), it);
    calls.erase(calls.begin(), it == calls.end() ? it : it + 1);
    return before;
  }
  std::vector<std::string> take() {
    std::lock_guard lk(mu);
    return std::exchange(calls, {});
  }
};

// A one-shot gate a catalogue call can wait at.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false, reached = false;
  void wait() {
    std::unique_lock lk(mu);
    reached = true;
    cv.notify_all();
    // Bounded, so that a test that never opens it fails instead of hanging.
    EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return open; })) << "the gate was never opened";
  }
  void wait_reached() {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return reached; })) << "nothing reached the gate";
  }
  void release() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
};

Media library(int64_t id, std::string type, std::string path) {
  Media m;
  m.ID = id;
  m.Type = std::move(type);
  m.Path = std::move(path);
  return m;
}

struct Rig {
  std::shared_ptr<Lines> sys_lines = std::make_shared<Lines>();
  std::shared_ptr<Lines> app_lines = std::make_shared<Lines>();
  // Shared with the indexer, so that a callback still running at the end finds it.
  std::shared_ptr<Catalogue> catp = std::make_shared<Catalogue>();
  Catalogue& cat = *catp;
  std::shared_ptr<Indexer> ix;

  explicit Rig(bool watch, Hooks h = {}) {
    EXPECT_TRUE(pkgs::hashid::init());
    h.watch = watch;
    h.entries = Catalogue::entries(catp);
    h.batch_delay = std::chrono::milliseconds(10);
    auto sys = std::make_shared<pkgs::log::Logger>(sys_lines);
    auto app = std::make_shared<pkgs::log::Logger>(app_lines);
    h.sys = [sys] { return sys; };
    h.app = [app] { return app; };
    if (!h.meta) h.meta = [] { return lib::Result<models::OptionMeta>(models::OptionMeta{"", true}); };
    if (!h.libraries) h.libraries = [] { return std::vector<Media>{}; };
    ix = std::make_shared<Indexer>(std::move(h));
  }
};

// ---- runs ----

TEST(IndexRuns, RefusalsAndTheirLogLines) {
  TempDir tmp;
  Rig r(false);
  ASSERT_TRUE(r.ix->AddWatch({library(1, "movie", tmp.mkdir("m"))}));

  r.ix->SetEnable(false);
  auto timed = r.ix->AutoRunning();
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().msg, "enable is false");
  auto manual = r.ix->ManualRunning({});
  ASSERT_FALSE(manual);
  EXPECT_EQ(manual.error().msg, "enable is false");
  EXPECT_THAT(r.sys_lines->take(), ElementsAre("ERROR ManualRunning !BADKEY=enable is false"));
  EXPECT_THAT(r.app_lines->take(), ElementsAre("ERROR 手动索引媒体库"));
  EXPECT_THAT(r.cat.take(), IsEmpty());

  // One run at a time: each kind refused while the other holds the run.
  r.ix->SetEnable(true);
  for (bool timed_first : {true, false}) {
    Gate gate;
    r.cat.set_on([&](const std::string&) {
      gate.wait();
      return lib::Status{};
    });
    std::thread first([&] { (void)(timed_first ? r.ix->AutoRunning() : r.ix->ManualRunning({})); });
    gate.wait_reached();
    EXPECT_TRUE(r.ix->IsRunning());
    auto second = timed_first ? r.ix->ManualRunning({1}) : r.ix->AutoRunning();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().msg, "is running");
    gate.release();
    first.join();
    EXPECT_FALSE(r.ix->IsRunning());
    r.cat.set_on(nullptr);
    if (timed_first) {
      EXPECT_THAT(r.sys_lines->take(), ElementsAre("ERROR ManualRunning !BADKEY=is running"));
      EXPECT_THAT(r.app_lines->take(), ElementsAre("ERROR 手动索引媒体库", "INFO 自动索引媒体库"));
    } else {
      EXPECT_THAT(r.sys_lines->take(), IsEmpty());
      EXPECT_THAT(r.app_lines->take(), ElementsAre("INFO 手动索引媒体库"));
    }
  }
}

TEST(IndexRuns, WalksAndTheirErrors) {
  TempDir tmp;
  Rig r(false);
  ASSERT_TRUE(r.ix->AddWatch({library(1, "movie", tmp.mkdir("m")), library(2, "tv", tmp.mkdir("t")),
                              library(3, "movie", tmp.mkdir("m3"))}));
  r.ix->SetEnable(true);

  // Given ids in their order, a repeated one twice, unknown ones passed over.
  ASSERT_TRUE(r.ix->ManualRunning({2, 999, 1, 2}));
  EXPECT_THAT(r.cat.take(), ElementsAre("readTv 2", "readMovie 1", "readTv 2"));
  EXPECT_THAT(r.app_lines->take(), ElementsAre("INFO 手动索引媒体库"));
  ASSERT_TRUE(r.ix->ManualRunning({999, 4}));
  EXPECT_THAT(r.cat.take(), IsEmpty());
  EXPECT_THAT(r.app_lines->take(), ElementsAre("INFO 手动索引媒体库"));

  // Switched off during the first library: the others fail, and a lone "enable is false"
  // of a walk is logged like any failure.
  r.cat.set_on([&](const std::string& c) {
    if (c == "readMovie 1") r.ix->SetEnable(false);
    return lib::Status{};
  });
  auto st = r.ix->AutoRunning();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().msg, "enable is false\nenable is false");
  EXPECT_TRUE(st.error().is(lib::ErrKind::Joined));
  EXPECT_THAT(r.sys_lines->take(), ElementsAre("ERROR AutoRunning !BADKEY=enable is false\nenable is false"));
  EXPECT_THAT(r.app_lines->take(), ElementsAre("ERROR 自动索引媒体库"));

  r.ix->SetEnable(true);
  r.cat.set_on([&](const std::string& c) {
    if (c == "readTv 2") r.ix->SetEnable(false);
    return lib::Status{};
  });
  st = r.ix->ManualRunning({2, 1});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().msg, "enable is false");
  EXPECT_THAT(r.sys_lines->take(), ElementsAre("ERROR ManualRunning !BADKEY=enable is false"));

  // Failures of the walks come joined, one a line.
  r.ix->SetEnable(true);
  r.cat.set_on([&](const std::string& c) { return c == "readTv 2" ? lib::Status{} : lib::Status(lib::fail("bad " + c)); });
  st = r.ix->ManualRunning({1, 2, 3});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().msg, "bad readMovie 1\nbad readMovie 3");
}

TEST(IndexRuns, RegistrationAndRemoval) {
  TempDir tmp;
  Rig r(false);
  // A folder that is not there (yet) is registered all the same, and said so.
  auto st = r.ix->AddWatch({library(1, "movie", tmp.mkdir("m")), library(2, "tv", tmp.join("missing")),
                            library(3, "movie", tmp.write("file", "x"))});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().msg, "path " + tmp.join("missing") + " no dir\npath " + tmp.join("file") + " no dir");
  EXPECT_THAT(r.ix->Registered(), ElementsAre(1, 2, 3));
  // Registered once, whoever offers it again.
  ASSERT_TRUE(r.ix->AddWatch({library(1, "tv", tmp.mkdir("other"))}));
  r.ix->SetEnable(true);
  st = r.ix->ManualRunning({});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().msg, "path " + tmp.join("missing") + " no dir\npath " + tmp.join("file") + " no dir");
  EXPECT_THAT(r.cat.take(), ElementsAre("readMovie 1"));
  // The first run after the folder appears walks it, without a new start.
  tmp.mkdir("missing");
  (void)r.ix->ManualRunning({});
  EXPECT_THAT(r.cat.take(), ElementsAre("readMovie 1", "readTv 2"));
  ASSERT_TRUE(r.ix->RemoveWatch({1, 2, 3, 7}));
  EXPECT_THAT(r.ix->Registered(), IsEmpty());

  // Under the watch flag, only movie and TV libraries can be watched.
  Rig w(true);
  st = w.ix->AddWatch({library(5, "music", tmp.mkdir("music"))});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().msg, "not found watch");
}

TEST(IndexRuns, TheStartAndTheTimer) {
  TempDir tmp;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
  std::atomic<int> meta_reads{0};
  auto note = [&](std::string s) {
    std::lock_guard lk(mu);
    seen.push_back(std::move(s));
    cv.notify_all();
  };
  Hooks h;
  h.meta = [&] {
    meta_reads++;
    return lib::Result<models::OptionMeta>(models::OptionMeta{"", true});
  };
  const std::string m = tmp.mkdir("m");
  h.libraries = [&] {
    return std::vector<Media>{library(1, "movie", m), library(2, "music", tmp.mkdir("music"))};
  };
  h.sleeper = [&](std::chrono::seconds d, std::stop_token stop) {
    note("sleep " + std::to_string(d.count()));
    std::unique_lock lk(mu);
    if (seen.size() < 5) return true;
    // Stays asleep from the third sleep on, until the indexer stops.
    std::condition_variable_any any;
    std::mutex dummy;
    std::unique_lock dl(dummy);
    lk.unlock();
    any.wait(dl, stop, [] { return false; });
    return false;
  };
  Rig r(false, h);
  r.cat.set_on([&](const std::string& c) {
    note("run " + c);
    return lib::Status{};
  });
  r.ix->Init();
  r.ix->Init();
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return seen.size() >= 5; }));
    EXPECT_THAT(seen, ElementsAre("sleep 600", "run readMovie 1", "sleep 21600", "run readMovie 1", "sleep 21600"));
  }
  EXPECT_EQ(meta_reads.load(), 1);
  EXPECT_TRUE(r.ix->Enable());
  EXPECT_THAT(r.ix->Registered(), ElementsAre(1));
  r.ix.reset();  // stops the sleeping timer
}

TEST(IndexRuns, TheSwitchIsOffWhenTheOptionCannotBeRead) {
  Hooks h;
  h.meta = [] { return lib::Result<models::OptionMeta>(lib::fail("record not found", lib::ErrKind::NotFound)); };
  h.sleeper = [](std::chrono::seconds, std::stop_token) { return false; };
  Rig r(false, h);
  r.ix->SetEnable(true);
  r.ix->Init();
  EXPECT_TRUE(testsupport::WaitFor([&] { return !r.ix->Enable(); }, std::chrono::seconds(10),
                                   "the start-up to switch indexing off"));
}

// ---- watching ----

// A watched library: mark() ends a run of operations with a video whose removal the
// catalogue sees whatever the switch says.
struct Watched {
  TempDir tmp;
  std::string root;
  Rig r{true};
  int64_t id;
  int marks = 0;

  Watched(std::string type, int64_t lib_id = 1) : root(tmp.mkdir("lib")), id(lib_id), type_(std::move(type)) {
    r.ix->SetEnable(true);
    EXPECT_TRUE(r.ix->AddWatch({library(id, type_, root)}));
  }
  std::vector<std::string> mark() {
    // A file made and removed at the top: its creation calls nothing, its removal one
    // deletion by key, whatever the switch says.
    const std::string m = root + "/.mark" + std::to_string(++marks);
    touch(m + ".mkv");
    ::unlink((m + ".mkv").c_str());
    const std::string last = type_ == "movie" ? "Delete " + genMovieGV(id, m + ".mkv")
                                              : "DeleteWithChildren " + genTvGV(id, m + ".mkv");
    auto calls = r.cat.until(last);
    // The movie watcher looks the marker video up while on.
    std::erase_if(calls, [&](const std::string& c) { return c.find("/.mark") != std::string::npos; });
    return calls;
  }

 private:
  std::string type_;
};

TEST(LibraryWatching, MovieLibrary) {
  Watched w("movie");
  const std::string& root = w.root;
  sh("mkdir '" + root + "/Sub'");
  EXPECT_THAT(w.mark(), IsEmpty());

  struct Step {
    std::string cmd;
    std::vector<std::string> calls;
  };
  const std::string sub = root + "/Sub";
  const std::vector<Step> steps = {
      {"touch '" + root + "/A.mkv'", {"searchMovie 1 " + root + "/A.mkv"}},
      {"touch '" + sub + "/B.mkv' '" + sub + "/B.nfo'", {"searchMovie 1 " + sub + "/B.mkv"}},
      // One level deeper than runs go: not watched, nothing looked up.
      {"mkdir '" + sub + "/Deep' && touch '" + sub + "/Deep/x.mkv'", {}},
      {"rm '" + sub + "/B.nfo'", {}},
      {"rm '" + sub + "/B.mkv'", {"Delete " + genMovieGV(1, sub + "/B.mkv")}},
  };
  for (const auto& s : steps) {
    sh(s.cmd);
    EXPECT_THAT(w.mark(), ElementsAreArray(s.calls)) << s.cmd;
  }

  // A video made right after its folder: seen by the look into the new folder, by the
  // folder's watch, or both (the second lookup then finds it known), never missed.
  sh("mkdir '" + root + "/New' && touch '" + root + "/New/C.mkv'");
  auto calls = w.mark();
  EXPECT_THAT(calls, AllOf(Not(IsEmpty()), SizeIs(Le(2u)), Each(Eq("searchMovie 1 " + root + "/New/C.mkv"))));
  // A folder moved in whole reports none of its contents: its videos are looked up with it,
  // and it is watched from then on.
  const std::string whole = root + "/Whole";
  sh("mkdir '" + w.tmp.path() + "/Whole' && touch '" + w.tmp.path() + "/Whole/E.mkv' '" + w.tmp.path() +
     "/Whole/E.nfo' && mv '" + w.tmp.path() + "/Whole' '" + root + "/'");
  EXPECT_THAT(w.mark(), ElementsAre("searchMovie 1 " + whole + "/E.mkv"));
  sh("touch '" + whole + "/F.mkv'");
  EXPECT_THAT(w.mark(), ElementsAre("searchMovie 1 " + whole + "/F.mkv"));

  // Switched off: nothing looked up and no new folder watched; removals still count.
  w.r.ix->SetEnable(false);
  sh("touch '" + root + "/Off.mkv' && mkdir '" + root + "/Sub2'");
  EXPECT_THAT(w.mark(), IsEmpty());
  w.r.ix->SetEnable(true);
  sh("touch '" + root + "/Sub2/D.mkv'");
  EXPECT_THAT(w.mark(), IsEmpty());
  // The next run walks the library.
  ASSERT_TRUE(w.r.ix->ManualRunning({1}));
  EXPECT_THAT(w.r.cat.take(), ElementsAre("readMovie 1"));
}

TEST(LibraryWatching, TvLibrary) {
  Watched w("tv");
  const std::string show = w.root + "/Show", s1 = show + "/Season 1";
  // Made elsewhere and moved in, so it arrives whole.
  sh("mkdir -p '" + w.tmp.path() + "/Show/Season 1' && mv '" + w.tmp.path() + "/Show' '" + w.root + "/'");
  EXPECT_THAT(w.mark(), ElementsAre("searchTv 1 " + show));
  // The show's season folder was watched before its lookup.
  sh("touch '" + s1 + "/S01E05.mkv' '" + s1 + "/S01E05.srt'");
  EXPECT_THAT(w.mark(), ElementsAre("searchTvEpisodeNumber 1 " + s1 + " " + s1 + "/S01E05.mkv 5"));

  // A season copied in whole: looked up (with its episodes, by the catalogue), and watched,
  // so the episode written late is looked up too.
  TempDir src;
  src.write("Season 2/S02E01.mkv", "");
  src.write("Season 2/S02E02.mkv", "");
  const std::string s2 = show + "/Season 2";
  sh("cp -r '" + src.join("Season 2") + "' '" + show + "/'");
  auto calls = w.mark();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], "searchTvSeasonNumber 1 " + show + " " + s2 + " 2");
  sh("touch '" + s2 + "/S02E03.mkv'");
  EXPECT_THAT(w.mark(), ElementsAre("searchTvEpisodeNumber 1 " + s2 + " " + s2 + "/S02E03.mkv 3"));

  // Not a season name: nothing by events.
  sh("mkdir '" + show + "/02'");
  EXPECT_THAT(w.mark(), IsEmpty());

  // A season the catalogue cannot place (a show without a TMDB id) is not watched.
  w.r.cat.set_on([](const std::string& c) {
    return c.starts_with("searchTvSeasonNumber") ? lib::Status(lib::fail("not found", lib::ErrKind::NotFound))
                                                 : lib::Status{};
  });
  const std::string s3 = show + "/Season 3";
  sh("mkdir '" + s3 + "'");
  EXPECT_THAT(w.mark(), ElementsAre("searchTvSeasonNumber 1 " + show + " " + s3 + " 3"));
  sh("touch '" + s3 + "/S03E01.mkv'");
  EXPECT_THAT(w.mark(), IsEmpty());
  w.r.cat.set_on(nullptr);

  // Removed with its contents: deepest first, the show and seasons with their children.
  ASSERT_GT(std::filesystem::remove_all(s3), 0u);
  w.mark();
  sh("rm -r '" + show + "'");
  calls = w.mark();
  EXPECT_EQ(calls.back(), "DeleteWithChildren " + genTvGV(1, show));
  EXPECT_NE(std::find(calls.begin(), calls.end(), "DeleteWithChildren " + genSeasonGV(1, s1)), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Delete " + genEpisodeGV(1, s1 + "/S01E05.mkv")), calls.end());

  // Moved out: the show with its children.
  const std::string other = w.root + "/Other";
  sh("mkdir -p '" + w.tmp.path() + "/Other/Season 1' && mv '" + w.tmp.path() + "/Other' '" + w.root + "/'");
  w.mark();
  sh("mkdir '" + w.tmp.path() + "/out' && mv '" + other + "' '" + w.tmp.path() + "/out/'");
  calls = w.mark();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], "DeleteWithChildren " + genTvGV(1, other));
  sh("touch '" + w.tmp.path() + "/out/Other/Season 1/S01E01.mkv'");
  EXPECT_THAT(w.mark(), IsEmpty());
}

TEST(LibraryWatching, WithoutTheWatchFlagOnlyRunsIndex) {
  TempDir tmp;
  Rig r(false);
  const std::string root = tmp.mkdir("lib");
  r.ix->SetEnable(true);
  ASSERT_TRUE(r.ix->AddWatch({library(1, "movie", root)}));
  touch(root + "/A.mkv");
  ASSERT_TRUE(r.ix->ManualRunning({}));
  EXPECT_THAT(r.cat.take(), ElementsAre("readMovie 1"));
}

TEST(LibraryWatching, RemovalWaitsForARunAndNoCallbackActsAfter) {
  Watched w("movie");
  Gate gate;
  w.r.cat.set_on([&](const std::string& c) {
    if (c.starts_with("readMovie")) gate.wait();
    return lib::Status{};
  });
  std::thread run([&] { EXPECT_TRUE(w.r.ix->ManualRunning({1})); });
  gate.wait_reached();
  // Its callback now waits for the library lock the run holds.
  touch(w.root + "/During.mkv");
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    EXPECT_TRUE(w.r.ix->RemoveWatch({1}));
    removed = true;
  });
  EXPECT_FALSE(removed.load());
  gate.release();
  run.join();
  remover.join();
  EXPECT_TRUE(w.r.ix->Registered().empty());
  touch(w.root + "/After.mkv");
  for (const auto& c : w.r.cat.take()) EXPECT_EQ(c.find("After.mkv"), std::string::npos) << c;
}

// Runs, events, switch changes, registrations and removals at once: for the thread
// sanitizer and the lock-order check, with the real watcher under every library.
TEST(LibraryWatching, EverythingAtOnce) {
  TempDir tmp;
  Rig r(true);
  r.ix->SetEnable(true);
  std::vector<std::string> roots;
  for (int i = 0; i < 4; ++i) roots.push_back(tmp.mkdir("lib" + std::to_string(i)));
  std::atomic<bool> stop{false};
  std::vector<std::thread> ts;
  ts.emplace_back([&] {
    while (!stop) (void)r.ix->AutoRunning();
  });
  ts.emplace_back([&] {
    while (!stop) (void)r.ix->ManualRunning({1, 2});
  });
  ts.emplace_back([&] {
    for (bool on = false; !stop; on = !on) r.ix->SetEnable(on);
  });
  ts.emplace_back([&] {
    for (int n = 0; !stop; ++n) {
      const std::string d = roots[n % 4] + "/d" + std::to_string(n);
      std::filesystem::create_directory(d);
      touch(d + "/x.mkv");
      touch(roots[n % 4] + "/f" + std::to_string(n) + ".mkv");
      std::filesystem::remove_all(d);
    }
  });
  for (int round = 0; round < 40; ++round) {
    const int64_t id = round % 4 + 1;
    std::thread adder([&] { (void)r.ix->AddWatch({library(id + 10, "movie", roots[id - 1])}); });
    (void)r.ix->AddWatch({library(id, id % 2 ? "movie" : "tv", roots[id - 1])});
    (void)r.ix->IsRunning();
    (void)r.ix->RemoveWatch({id});
    adder.join();
    (void)r.ix->RemoveWatch({id + 10});
  }
  stop = true;
  for (auto& t : ts) t.join();
  // It comes out whole: nothing stays registered, no run is stuck, and the next run goes
  // through.
  EXPECT_TRUE(r.ix->Registered().empty());
  ASSERT_TRUE(testsupport::WaitFor([&] { return !r.ix->IsRunning(); }, std::chrono::seconds(20),
                                   "the runs under way to end"));
  r.ix->SetEnable(true);
  ASSERT_TRUE(r.ix->AddWatch({library(1, "movie", roots[0])}));
  auto st = r.ix->ManualRunning({1});
  EXPECT_TRUE(st) << st.error().msg;
  r.cat.until("readMovie 1");
}


// ---- the queue ----

// Waits until no run goes on or waits.
::testing::AssertionResult idle(Indexer& ix) {
  return testsupport::WaitFor([&] { return !ix.IsRunning(); }, std::chrono::seconds(20), "the indexer to go idle");
}

TEST(IndexQueue, RequestsWhileARunGoesOnMakeOneMoreRun) {
  TempDir tmp;
  Rig r(false);
  ASSERT_TRUE(r.ix->AddWatch({library(1, "movie", tmp.mkdir("m")), library(2, "movie", tmp.mkdir("m2"))}));
  r.ix->SetEnable(true);
  Gate gate;
  std::atomic<bool> first{true};
  r.cat.set_on([&](const std::string&) {
    if (first.exchange(false)) gate.wait();
    return lib::Status{};
  });
  r.ix->StartManualRunning({1});
  gate.wait_reached();
  EXPECT_TRUE(r.ix->IsRunning());
  // Five more requests: they wait as one run, over what all of them asked for.
  for (int i = 0; i < 5; ++i) r.ix->StartManualRunning({i % 2 ? 1 : 2});
  EXPECT_TRUE(r.ix->IsRunning());
  gate.release();
  ASSERT_TRUE(idle(*r.ix));
  EXPECT_THAT(r.cat.take(), ElementsAre("readMovie 1", "readMovie 2", "readMovie 1"));
  EXPECT_THAT(r.app_lines->take(), ElementsAre("INFO 手动索引媒体库", "INFO 手动索引媒体库"));
  EXPECT_EQ(r.ix->LastError(), "");
}

TEST(IndexQueue, TheLastRunsFailureIsKeptInWords) {
  TempDir tmp;
  Rig r(false);
  ASSERT_TRUE(r.ix->AddWatch({library(1, "movie", tmp.mkdir("m"))}));
  struct Row {
    bool enable;
    lib::Status walk;
    std::string starts;  // of the words; "" for none
  };
  const Row rows[] = {
      {true, lib::fail("Get \"http://x\": Unauthorized\ncode: 7 | success: false | message: Invalid API key"),
       "未设置 TMDB 授权：有 2 项"},
      {true, {}, ""},
      {true, lib::fail("path /gone no dir"), "有 1 个媒体库的文件夹不存在（/gone）"},
      {true, lib::fail("open /m/x: permission denied"), "有 1 项没能完成（详情见系统日志）"},
      {false, {}, "未启用媒体元数据功能"},
      {true, {}, ""},
  };
  for (const auto& row : rows) {
    r.ix->SetEnable(row.enable);
    r.cat.set_on([&](const std::string&) { return row.walk; });
    r.ix->StartManualRunning({});
    ASSERT_TRUE(idle(*r.ix));
    const std::string got = r.ix->LastError();
    if (row.starts.empty()) {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_TRUE(got.starts_with(row.starts)) << got;
    }
  }
}

TEST(LibraryWatching, ARenamedMovieFolderKeepsOneEntryPerVideo) {
  Watched w("movie");
  const std::string old_dir = w.root + "/Film (2019)", new_dir = w.root + "/Film.2019";
  sh("mkdir '" + w.tmp.path() + "/Film (2019)' && touch '" + w.tmp.path() + "/Film (2019)/Film.mkv' && mv '" +
     w.tmp.path() + "/Film (2019)' '" + w.root + "/'");
  EXPECT_THAT(w.mark(), ElementsAre("searchMovie 1 " + old_dir + "/Film.mkv"));
  sh("mv '" + old_dir + "' '" + new_dir + "'");
  EXPECT_THAT(w.mark(), ElementsAre("DeleteMoviesIn 1 " + old_dir, "searchMovie 1 " + new_dir + "/Film.mkv"));
  // Moved out of the library, or deleted: its movies go.
  sh("mv '" + new_dir + "' '" + w.tmp.path() + "/'");
  EXPECT_THAT(w.mark(), ElementsAre("DeleteMoviesIn 1 " + new_dir));
  sh("mkdir '" + old_dir + "' && rm -r '" + old_dir + "'");
  EXPECT_THAT(w.mark(), ElementsAre("DeleteMoviesIn 1 " + old_dir));
}

TEST(LibraryWatching, ABurstBeyondTheQueuesBoundBecomesAWalk) {
  TempDir tmp;
  Hooks h;
  h.max_events = 8;
  Rig r(true, h);
  r.ix->SetEnable(true);
  const std::string root = tmp.mkdir("lib");
  ASSERT_TRUE(r.ix->AddWatch({library(1, "movie", root)}));
  // The worker is held by a run of another library while the files arrive.
  const std::string other = tmp.mkdir("other");
  ASSERT_TRUE(r.ix->AddWatch({library(2, "movie", other)}));
  Gate gate;
  r.cat.set_on([&](const std::string& c) {
    if (c == "readMovie 2") gate.wait();
    return lib::Status{};
  });
  r.ix->StartManualRunning({2});
  gate.wait_reached();
  for (int i = 0; i < 40; ++i) touch(root + "/f" + std::to_string(i) + ".mkv");
  // Each file reports itself; the queue holds eight events at most, then a walk instead.
  EXPECT_TRUE(testsupport::WaitFor([&] { return r.ix->Queue().walks == 1; }, std::chrono::seconds(20),
                                   "the burst to become one walk"));
  EXPECT_EQ(r.ix->Queue().events, 0u);
  gate.release();
  r.cat.until("readMovie 1");
  for (const auto& c : r.cat.take()) EXPECT_FALSE(c.starts_with("searchMovie")) << c;
}

}  // namespace
