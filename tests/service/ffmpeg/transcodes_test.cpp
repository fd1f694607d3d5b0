// Starting and restarting HLS runs with stand-ins for ffmpeg (sh scripts) and a short start
// watch: what is registered, what the system log says, the progress read from either stream,
// the kept standard error, and that a stopped run leaves no process behind.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/exec/executor.hpp"
#include "lib/json/escape.hpp"
#include "media.hpp"
#include "service/ffmpeg/limits.hpp"
#include "service/ffmpeg/transcodes.hpp"
#include "support/syslog_capture.hpp"

namespace ff = service::ffmpeg;
using namespace std::chrono_literals;
using ffmpegtest::stand_in;
using ffmpegtest::use_programs;

namespace {

// The session clock the tests install. Tests move it forward by whole seconds, and base is fixed
// on the first call, so only the offset changes what the sessions see.
std::atomic<int64_t> fake_offset_s{0};
ff::SteadyTime fake_now() {
  static const ff::SteadyTime base = std::chrono::steady_clock::now();
  return base + std::chrono::seconds(fake_offset_s.load());
}

// Polls for a condition that the runner brings about on its own thread.
template <class F>
bool eventually(F f) {
  // Up to 2500 polls 4 ms apart, about 10 s in all, and then one last check.
  for (int i = 0; i < 2500; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(4ms);
  }
  return f();
}

// Uses Linux's /proc: the folder disappears once the process has been reaped.
bool process_gone(const std::string& pid) { return !testsupport::exists("/proc/" + pid); }

std::string log_line(std::string_view level, std::string_view msg) {
  // The system log line expected: a JSON object with the level and the message quoted as JSON.
  return "{\"level\":\"" + std::string(level) + "\",\"msg\":" + lib::json::quote(msg, false) + "}";
}

class Runs : public ffmpegtest::FfmpegCase {
 protected:
  // The 300 ms start watch is how long a start waits for the program to fail before it answers.
  void SetUp() override {
    FfmpegCase::SetUp();
    ff::SetSessionClock(fake_now);
    ff::Limits l;
    l.start_watch = 300ms;
    ff::SetLimits(l);
  }
  // The order matters: stop each session, wait for every recorded pid to disappear, and only then
  // delete the sessions and restore the real clock with nullptr.
  void TearDown() override {
    // No stand-in outlives its case.
    for (const auto& uid : uids) ff::Contexts().Stop(uid);
    for (const auto& pid : pids()) EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << pid;
    for (const auto& uid : uids) ff::Contexts().Del(uid);
    ff::SetSessionClock(nullptr);
    FfmpegCase::TearDown();
  }

  // A stand-in ffmpeg that notes its pid and arguments, then runs body.
  std::string fake(const std::string& body) {
    // Each call makes a new numbered script (ffmpeg1, ffmpeg2, ...). Each run of it appends its
    // pid to one shared file and writes its arguments, one per line, to a file named after the
    // script.
    const std::string name = "ffmpeg" + std::to_string(++made);
    return stand_in(dir, name,
                    "echo $$ >> '" + dir.join("pids") + "'\nprintf '%s\\n' \"$@\" > '" + dir.join(name + ".args") +
                        "'\n" + body);
  }
  void use(const std::string& body) { use_programs(fake(body), true, "ffprobe", true); }
  std::vector<std::string> pids() const {
    std::vector<std::string> out;
    std::string all = testsupport::exists(dir.join("pids")) ? testsupport::read_file(dir.join("pids")) : "";
    // Each newline ends one pid. After the final newline p reaches the end, so no empty entry is
    // added. A last line without a newline is taken up to the end of the text.
    for (size_t p = 0; p < all.size();) {
      size_t nl = all.find('\n', p);
      out.push_back(all.substr(p, nl - p));
      p = nl == std::string::npos ? all.size() : nl + 1;
    }
    return out;
  }
  std::string uid(const std::string& name) {
    // The index and the test name keep ids distinct within a test and across tests.
    uids.push_back(name + "-" + std::to_string(uids.size()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    return uids.back();
  }
  ff::TranscodesOption option() const { return ff::TranscodesOption{.InputPATH = "/in/a b.mkv", .OutPATH = dir.path()}; }

  int made = 0;
  std::vector<std::string> uids;
};

TEST_F(Runs, AStartThatRunsOnOrEndsCleanlyRegistersTheSession) {
  // A program that exits 0 at once and one that keeps running both count as a successful start.
  for (const char* body : {"exit 0", "exec sleep 30"}) {
    testsupport::SysLogCapture log;
    use(body);
    const std::string id = uid("ok");
    auto started = ff::Transcodes(id, option());
    ASSERT_TRUE(started) << body << ": " << started.error().msg;
    ASSERT_TRUE(*started) << body;
    EXPECT_EQ(ff::Contexts().Query(id), *started) << body;
    ASSERT_TRUE((*started)->Option1()) << body;
    EXPECT_EQ((*started)->Option1()->InputPATH, "/in/a b.mkv") << body;
    // The command line, program first, before the outcome was known.
    std::string line = service::storage::FfmpegPath();
    for (const auto& a : option().args(false)) line += " " + a;
    // Exactly one INFO line: the program path, the first-start arguments, and then "-hide_banner",
    // which is appended after the output path.
    EXPECT_EQ(log.lines(), std::vector<std::string>{log_line("INFO", line + " -hide_banner")}) << body;
  }
}

TEST_F(Runs, AFailureWithinTheWatchIsLoggedAndRegistersNothing) {
  const std::string missing = dir.join("gone/ffmpeg");
  struct Row {
    const char* what;
    std::string program;
    std::string logged;
    bool cancel_first = false;
  };
  // Each failure gives the caller the same fixed message. The log holds the INFO command line and
  // then an ERROR line with the exit status, the signal or the exec error, followed by any
  // standard error.
  const Row rows[] = {
      {"ffmpeg refuses", fake("echo \"Unknown encoder 'x'\" >&2; exit 1"), "exit status 1\nUnknown encoder 'x'\n"},
      {"killed", fake("echo partial >&2; kill -9 $$"), "signal: killed\npartial\n"},
      {"no program", missing, "fork/exec " + missing + ": no such file or directory\n"},
      {"session cancelled before the start", fake("exit 0"), "context canceled\n", true},
  };
  for (const auto& r : rows) {
    testsupport::SysLogCapture log;
    use_programs(r.program, true, "ffprobe", true);
    const std::string id = uid("fail");
    // A cancelled context goes straight to openTranscodes, which fails with "context canceled"
    // before the program is started.
    if (r.cancel_first) {
      auto ctx = ff::NewContext();
      ctx->Cancel();
      auto st = ff::openTranscodes(ctx, option().args(false));
      ASSERT_FALSE(st) << r.what;
      EXPECT_EQ(st.error().msg, "转码失败") << r.what;
    } else {
      auto started = ff::Transcodes(id, option());
      ASSERT_FALSE(started) << r.what;
      EXPECT_EQ(started.error().msg, "转码失败") << r.what;
      EXPECT_EQ(ff::Contexts().Query(id), nullptr) << r.what;
    }
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u) << r.what;
    EXPECT_EQ(lines[1], log_line("ERROR", r.logged)) << r.what;
  }
}

TEST_F(Runs, AStartAnswersOnceItsFirstSegmentIsWhole) {
  // A watch no case waits out: the answer comes from the segment, renamed into place whole
  // (an empty file does not count), while ffmpeg goes on.
  ff::Limits l;
  // An hour-long watch means any answer in time has to come from the segment.
  l.start_watch = std::chrono::hours(1);
  ff::SetLimits(l);
  struct Row {
    const char* what;
    int64_t start_number;
    bool restart;
  };
  for (Row r : {Row{"first start", 0, false}, Row{"a start further on", 7, false}, Row{"restart", 4, true}}) {
    const std::string out = dir.mkdir(std::string("out") + std::to_string(made));
    const std::string seg = out + "/" + std::to_string(r.start_number) + ".ts";
    // An empty segment file appears first and must not count as whole. The real segment appears
    // 0.2 s later through a rename, while the script keeps running.
    use(": > '" + seg + "'\nsleep 0.2\n" +
        "printf segment > '" + seg + ".tmp'\nmv '" + seg + ".tmp' '" + seg + "'\nexec sleep 30");
    const std::string id = uid("first");
    ff::TranscodesOption o{.InputPATH = "/in/a b.mkv", .OutPATH = out, .StartNumber = r.start_number};
    if (r.restart) {
      // A restart through UpdateTranscodes has to register the session and answer on the segment
      // in the same way.
      ASSERT_TRUE(ff::UpdateTranscodes(id, o.ToOption1())) << r.what;
    } else {
      auto started = ff::Transcodes(id, o);
      ASSERT_TRUE(started && *started) << r.what;
    }
    auto ctx = ff::Contexts().Query(id);
    ASSERT_TRUE(ctx) << r.what;
    EXPECT_EQ(testsupport::read_file(seg), "segment") << r.what;
    EXPECT_FALSE(ctx->RunEnded()) << r.what;
  }
}

TEST_F(Runs, ARunThatFailsAfterItsStartIsLoggedAndItsSessionClosed) {
  const std::string flag = dir.join("fail-now");
  // The script waits for the flag file, so the failure can only come after Transcodes has
  // answered.
  use("while [ ! -e '" + flag + "' ]; do sleep 0.02; done\necho 'No space left on device' >&2\nexit 1");
  testsupport::SysLogCapture log;
  const std::string id = uid("late");
  auto started = ff::Transcodes(id, option());
  ASSERT_TRUE(started && *started);
  dir.write("fail-now", "");
  // A late failure removes the session from the registry on the run's own thread, so the test
  // polls for it.
  ASSERT_TRUE(eventually([&] { return ff::Contexts().Query(id) == nullptr; }));
  EXPECT_TRUE((*started)->RunFailed());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], log_line("ERROR", "exit status 1\nNo space left on device\n"));

  // One that its session ended is no failure: nothing is logged.
  testsupport::SysLogCapture quiet;
  use("exec sleep 30");
  const std::string stopped = uid("stopped");
  auto running = ff::Transcodes(stopped, option());
  ASSERT_TRUE(running && *running);
  ff::Contexts().Stop(stopped);
  ASSERT_TRUE(eventually([&] { return (*running)->RunEnded(); }));
  EXPECT_FALSE((*running)->RunFailed());
  EXPECT_EQ(quiet.lines().size(), 1u);
  EXPECT_EQ(ff::Contexts().Query(stopped), *running);
}

// With ffmpeg marked unusable, both the start and the restart refuse before running anything: no
// log line and no pid.
TEST_F(Runs, NoUsableFfmpegIsRefusedSilently) {
  testsupport::SysLogCapture log;
  use_programs(fake("exit 0"), false, "ffprobe", true);
  const std::string id = uid("off");
  auto started = ff::Transcodes(id, option());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().msg, "not found ffmpeg");
  auto restarted = ff::UpdateTranscodes(id, option().ToOption1());
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error().msg, "not found ffmpeg");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(pids().empty());
}

TEST_F(Runs, TimeValuesOnEitherStreamAreStoredAndStamp) {
  for (const char* stream : {">&2", ""}) {
    // Each stream gets its own flag, so the second loop does not find the first loop's flag
    // already in place.
    const std::string flag_name = std::string("go") + (stream[0] ? "2" : "1");
    const std::string flag = dir.join(flag_name);
    // Prints once the test has moved the clock.
    use("while [ ! -e '" + flag + "' ]; do sleep 0.02; done\nprintf 'frame=  12 fps=0.0 q=0.0 size=N/A time=00:00:01.50 "
        "bitrate=N/A speed=3x\\r' " + stream + "\nexec sleep 30");
    const std::string id = uid("progress");
    auto started = ff::Transcodes(id, option());
    ASSERT_TRUE(started && *started) << stream;
    // Stamped before the clock is moved. The script prints only after the move, so the new stamp
    // has to come from that progress line.
    const auto stamped = (*started)->LastTime();
    fake_offset_s += 1800;
    dir.write(flag_name, "");
    ASSERT_TRUE(eventually([&] { return (*started)->Progress() == "00:00:01.50"; })) << stream;
    // The progress line restamps the session with the session clock, which is now 1800 s later.
    EXPECT_EQ((*started)->LastTime(), stamped + 1800s) << stream;
  }
}

TEST_F(Runs, EachChunkIsSearchedOnce) {
  // One write of 1040 bytes arrives as a chunk of 1024 and one of 16: the value cut by the
  // chunk's end is stored cut, and a second value in the same chunk is not looked at.
  const std::string pad(1014, '0');
  // The pad and " time=" take up bytes 0 to 1019, so the value starts at byte 1020. A chunk of
  // 1024 holds only its first four characters, "00:0", and that cut value is what gets stored.
  use("printf '" + pad + " time=00:00:09.99\\r' >&2\nexec sleep 30");
  const std::string cut = uid("cut");
  auto a = ff::Transcodes(cut, option());
  ASSERT_TRUE(a && *a);
  ASSERT_TRUE(eventually([&] { return !(*a)->Progress().empty(); }));
  EXPECT_EQ((*a)->Progress(), "00:0");

  // Two values in one chunk: the first match is stored and the search stops there.
  use("printf 'time=first time=second\\r' >&2\nexec sleep 30");
  const std::string two = uid("two");
  auto b = ff::Transcodes(two, option());
  ASSERT_TRUE(b && *b);
  ASSERT_TRUE(eventually([&] { return !(*b)->Progress().empty(); }));
  EXPECT_EQ((*b)->Progress(), "first");
}

TEST_F(Runs, StandardErrorIsKeptWholeDuringTheWatchAndOnlyItsTailAfter) {
  // 1 MiB of 'x' written to standard error, then END, then exit status 3.
  use("head -c 1048576 /dev/zero | tr '\\000' x >&2\nprintf END >&2\nexit 3");
  const std::string program = service::storage::FfmpegPath();
  struct Row {
    std::chrono::milliseconds watch;
    size_t kept;
  };
  // With a 60 s watch the failure falls inside it, and all 1048576 + 3 bytes are kept. With a 0 ms
  // watch only the last 64 KiB are kept. In both cases the kept text ends with END.
  for (Row r : {Row{60s, (1u << 20) + 3}, Row{0ms, 64u << 10}}) {
    ff::Limits l;
    l.start_watch = r.watch;
    // run_hls returns an error only when the run failed, so a value here means the run failed.
    auto failed = ff::run_hls({program}, ff::NewContext(), l);
    ASSERT_TRUE(failed);
    const std::string prefix = "exit status 3\n";
    ASSERT_EQ(failed->msg.substr(0, prefix.size()), prefix);
    const std::string kept = failed->msg.substr(prefix.size());
    EXPECT_EQ(kept.size(), r.kept);
    EXPECT_TRUE(kept.ends_with("xxxEND"));
  }
}

TEST_F(Runs, AFailedRestartLeavesTheOldCancelledSession) {
  use("exec sleep 30");
  const std::string id = uid("restart");
  auto started = ff::Transcodes(id, option());
  ASSERT_TRUE(started && *started);
  const auto old = *started;
  // The old session is cancelled first. A failed restart must then leave it registered, with its
  // error set.
  old->Cancel();
  use("echo \"Unknown encoder 'x'\" >&2; exit 1");
  auto failed = ff::UpdateTranscodes(id, old->Option1().value());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().msg, "转码失败");
  EXPECT_EQ(ff::Contexts().Query(id), old);
  ASSERT_TRUE(old->Err());

  use("exec sleep 30");
  ff::TranscodesOption1 seek = old->Option1().value();
  seek.SS = 21;
  seek.StartNumber = 7;
  // A restart that succeeds replaces the old session with a new one, carrying the new start
  // number.
  ASSERT_TRUE(ff::UpdateTranscodes(id, seek));
  auto now = ff::Contexts().Query(id);
  ASSERT_TRUE(now);
  EXPECT_NE(now, old);
  EXPECT_FALSE(now->Err());
  EXPECT_EQ(now->Option1()->StartNumber, 7);
  // This is the third script made in this test, so its arguments are in ffmpeg3.args. They begin
  // with "-ss 00:00:21" ahead of the input.
  EXPECT_EQ(testsupport::read_file(dir.join("ffmpeg3.args")).find("-ss\n00:00:21\n-i\n/in/a b.mkv\n"), 0u);
}

TEST_F(Runs, StoppingARunKillsAndReapsItsProgramWhileItReportsProgress) {
  // A run that never stops printing: every chunk stamps the session under its lock while
  // the stop comes under the registry's.
  use("while :; do printf 'frame= 1 time=00:00:01.00 bitrate=N/A\\r' >&2; done");
  const std::string id = uid("stop");
  auto started = ff::Transcodes(id, option());
  ASSERT_TRUE(started && *started);
  ASSERT_TRUE(eventually([&] { return !(*started)->Progress().empty(); }));
  std::vector<std::thread> readers;
  // Readers keep taking the session's lock and the registry's while Stop runs, so a lock-order
  // deadlock would hang this test.
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      for (int j = 0; j < 200; ++j) {
        (void)(*started)->LastTime();
        (void)ff::Contexts().Keys();
      }
    });
  }
  ff::Contexts().Stop(id);
  for (auto& t : readers) t.join();
  const auto p = pids();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_TRUE(eventually([&] { return process_gone(p[0]); }));
  EXPECT_EQ(ff::Contexts().Query(id), *started) << "stopped, still registered until Del";
}

TEST_F(Runs, ClosingASessionJoinsItsRun) {
  use("exec sleep 30");
  const std::string id = uid("close");
  auto started = ff::Transcodes(id, option());
  ASSERT_TRUE(started && *started);
  std::shared_ptr<ff::Context> ctx = *started;
  ff::Contexts().Stop(id);
  ff::Contexts().Del(id);
  // Join waits for the run's thread. The second Join below must return at once.
  ctx->Join();
  // Once joined, the run has ended and its program is reaped.
  EXPECT_TRUE(ctx->RunEnded());
  EXPECT_FALSE(ctx->RunFailed()) << "killed by its session: ended as asked";
  const auto p = pids();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_TRUE(process_gone(p[0]));
  ctx->Join();  // again: nothing left to wait for
}

TEST_F(Runs, ASessionThatOnlyItsRunHoldsEndsOnThatRunAndItsThreadIsJoined) {
  use("exec sleep 30");
  const std::string id = uid("alone");
  auto started = ff::Transcodes(id, option());
  ASSERT_TRUE(started && *started);
  std::weak_ptr<ff::Context> weak = *started;
  ff::Contexts().Stop(id);
  ff::Contexts().Del(id);
  // After this reset only the run holds the session. When the run ends it drops the last reference
  // on its own thread, and JoinEnded joins that thread.
  started->reset();
  // The run let go of the last reference on its own thread, which waits to be joined.
  ASSERT_TRUE(eventually([&] { return weak.expired(); }));
  lib::exec::JoinEnded();
}

// The output of an earlier process's sessions goes whole, folders with their segments and
// anything else; the transcoding folder itself stays.
TEST(TranscodeOutput, EverythingInTheFolderIsRemoved) {
  testsupport::TempDir d;
  d.write("transcodes/7f1c/index.m3u8", "#EXTM3U\n");
  d.write("transcodes/7f1c/0.ts", "segment");
  d.write("transcodes/7f1c/deeper/x", "");
  d.mkdir("transcodes/empty");
  d.write("transcodes/.hidden", "");
  d.write("transcodes/stray.txt", "");
  // The folder itself stays; everything inside it goes, including hidden files, empty folders and
  // nested folders.
  ASSERT_TRUE(ff::RemoveTranscodes(d.join("transcodes")).has_value());
  EXPECT_TRUE(testsupport::exists(d.join("transcodes")));
  for (const char* gone : {"transcodes/7f1c", "transcodes/empty", "transcodes/.hidden", "transcodes/stray.txt"})
    EXPECT_FALSE(testsupport::exists(d.join(gone))) << gone;

  // A missing folder counts as success. A plain file fails when its entries are read.
  EXPECT_TRUE(ff::RemoveTranscodes(d.join("missing")).has_value());
  d.write("file", "");
  auto st = ff::RemoveTranscodes(d.join("file"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().msg, "readdirent " + d.join("file") + ": not a directory");
}

}  // namespace
