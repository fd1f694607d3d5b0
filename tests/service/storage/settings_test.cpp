/*
 * These tests cover the storage settings: probing ffmpeg and ffprobe, the stored encoding setting,
 * the JWT key, and the full Init. The fixture puts small shell scripts on a PATH of their own and
 * opens a fresh library database as the default for queries, so probes run those scripts and
 * options are read from and written to that database. The probe limit is shortened during a test
 * and restored to 30 seconds afterward, along with PATH. Several tests run threads to check that
 * probes run alongside start-up and that concurrent saves never show readers a mixed state.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "data/library_db/library_db.hpp"
#include "gen/library_query/library_query.hpp"
#include "service/dao/options.hpp"
#include "service/ffmpeg/programs.hpp"
#include "service/storage/settings.hpp"
#include "service/storage/stores.hpp"
#include "support/support.hpp"

namespace tb = data::library_db;
namespace q = gen::library_query;
namespace st = service::storage;

namespace {

// Small stand-ins for the programs on a PATH of their own.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = dir.mkdir("bin");
    program("ok", "exit 0");
    program("fails", "exit 1");
    // exec turns the shell into sleep itself, so ending the probe at the limit ends the sleep too.
    program("hangs", "exec /bin/sleep 30");
    program("noisy", "echo out; echo err >&2; exit 0");
    // ffprobe always succeeds here, so FfprobeOK holds for every row of the first test.
    program("ffprobe", "exit 0");
    const char* path = std::getenv("PATH");
    saved_path = path != nullptr ? path : "";
    // With only the scripts folder on PATH, bare names such as "ok" resolve there and no ffmpeg
    // installed on the machine can be found.
    setenv("PATH", bin.c_str(), 1);
    // Ends the hanging stand-in soon, yet leaves a busy machine time to run the others.
    st::SetProbeLimit(std::chrono::milliseconds(1000));
    // Opens a library database in the temporary folder and makes it the target of the q:: queries.
    auto opened = tb::NewORM(dir.path(), false);
    ASSERT_TRUE(opened);
    q::SetDefault(*opened);
  }
  // Restores PATH and the 30-second limit so later tests in the same process see the usual values.
  void TearDown() override {
    setenv("PATH", saved_path.c_str(), 1);
    st::SetProbeLimit(std::chrono::seconds(30));
  }
  // Writes a /bin/sh script and marks it 0755 so it can be run; returns its full path.
  std::string program(const std::string& name, const std::string& body) {
    std::string p = dir.write("bin/" + name, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }

  testsupport::TempDir dir;
  std::string bin;
  std::string saved_path;
};

TEST_F(Settings, ProbesDecideWhatRuns) {
  struct Row {
    std::string program;
    bool ok;
  };
  // Rows: bare name, absolute path, output on both streams, nonzero exit, timeout, missing bare
  // name, missing absolute path, and a folder.
  const Row rows[] = {
      {"ok", true},
      {bin + "/ok", true},
      {"noisy", true},
      {"fails", false},
      {"hangs", false},  // killed at the probe limit
      {"missing-program", false},
      {bin + "/missing", false},
      {bin, false},  // a folder
  };
  for (const auto& r : rows) {
    // The path is stored as given, even when the probe fails; GetFFMPEG returns it only when the
    // probe passed and otherwise reports "not found ffmpeg".
    st::SetFfmpeg(r.program);
    EXPECT_EQ(st::FfmpegPath(), r.program);
    EXPECT_EQ(st::FfmpegOK(), r.ok) << r.program;
    EXPECT_TRUE(st::FfprobeOK());
    auto got = service::ffmpeg::GetFFMPEG();
    if (r.ok) {
      EXPECT_EQ(got.value(), r.program);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().msg, "not found ffmpeg");
    }
  }
  EXPECT_EQ(service::ffmpeg::GetFFPROBE().value(), "ffprobe");
  // With ffprobe removed, the next SetFfmpeg probes it again and reports it missing.
  ASSERT_EQ(::unlink((bin + "/ffprobe").c_str()), 0);
  st::SetFfmpeg("ok");  // both are probed every time
  EXPECT_FALSE(st::FfprobeOK());
  EXPECT_EQ(service::ffmpeg::GetFFPROBE().error().msg, "not found ffprobe");
}

// Start-up probes ffmpeg and ffprobe once each and both at the same time, and a saved setting
// that names the same program takes that result; saves after start-up probe again.
TEST_F(Settings, StartUpProbesEachProgramOnceAndBothAtOnce) {
  const std::string runs = dir.join("runs");
  // Each stand-in notes its run and waits for the other to have started: run one after the
  // other, the first would give up after five seconds and count as failed.
  auto rendezvous = [&](const std::string& me, const std::string& other) {
    // Each script appends its name to runs, creates its .started marker, then waits for the
    // other's marker, up to 500 checks 0.01 s apart (about five seconds), and exits 1 if it never
    // appears.
    return "echo " + me + " >> " + runs + "\n: > " + dir.join(me + ".started") + "\ni=0\nwhile [ ! -e " +
           dir.join(other + ".started") + " ]; do i=$((i + 1)); [ $i -gt 500 ] && exit 1; /bin/sleep 0.01; done";
  };
  program("ffmpeg", rendezvous("ffmpeg", "ffprobe"));
  program("ffprobe", rendezvous("ffprobe", "ffmpeg"));
  program("other", "echo other >> " + runs);
  // Back to 30 seconds so the five-second wait fits inside the limit.
  st::SetProbeLimit(std::chrono::seconds(30));
  // Sorts runs because the two probes may finish in either order, then deletes the log and markers
  // so the next row starts clean.
  auto taken = [&] {
    auto r = testsupport::run({"/usr/bin/sort", runs});
    for (const char* f : {"runs", "ffmpeg.started", "ffprobe.started"}) ::unlink(dir.join(f).c_str());
    return r.out;
  };
  struct Row {
    std::string saved;  // the setting's ffmpeg; empty: no setting stored
    std::string path;
    std::string at_start;
  };
  // Rows: with no setting the default "ffmpeg" is used; a saved "ffmpeg" takes the start-up result
  // without another run; a saved "other" is probed separately and adds a third line.
  const Row rows[] = {
      {"", "ffmpeg", "ffmpeg\nffprobe\n"},
      {"ffmpeg", "ffmpeg", "ffmpeg\nffprobe\n"},
      {"other", "other", "ffmpeg\nffprobe\nother\n"},
  };
  for (const auto& r : rows) {
    // Deletes any stored setting so each row starts from its own.
    ASSERT_TRUE(q::OptionTable.Where(q::OptionTable.OptionKey.Eq("Encodingsetting")).Delete());
    if (!r.saved.empty()) {
      ASSERT_TRUE(service::dao::UpdateOptionEncodingsetting(r.saved, "", 0, ""));
    }
    st::StartProbes();
    ASSERT_TRUE(st::Init());
    // Start-up does not wait for the probes; the readers do.
    EXPECT_EQ(st::FfmpegPath(), r.path);
    EXPECT_TRUE(st::FfmpegOK()) << r.saved;
    EXPECT_TRUE(st::FfprobeOK()) << r.saved;
    EXPECT_EQ(taken(), r.at_start) << r.saved;

    // An administrator's save probes both again.
    ASSERT_TRUE(service::dao::UpdateOptionEncodingsetting("ffmpeg", "", 0, ""));
    ASSERT_TRUE(st::InitEncodingsetting());
    EXPECT_EQ(taken(), "ffmpeg\nffprobe\n") << r.saved;
    EXPECT_TRUE(st::FfmpegOK()) << r.saved;
    EXPECT_TRUE(st::FfprobeOK()) << r.saved;
  }
}

// Start-up goes on while the probes run; whoever needs their result waits for it, at most
// the probe limit.
TEST_F(Settings, StartUpDoesNotWaitForTheProbes) {
  const std::string release = dir.join("release");
  const std::string ended = dir.join("ended");
  // The script waits up to 2000 checks 0.01 s apart for the release file, then creates the ended
  // file.
  program("ffmpeg", "i=0\nwhile [ ! -e " + release +
                        " ]; do i=$((i + 1)); [ $i -gt 2000 ] && exit 1; /bin/sleep 0.01; done\n: > " + ended);
  st::SetProbeLimit(std::chrono::seconds(30));
  st::StartProbes();
  ASSERT_TRUE(st::Init());
  // The missing ended file shows that Init returned before the probe finished.
  EXPECT_FALSE(testsupport::exists(ended)) << "Init waited for the probe";
  std::atomic<bool> ok{false};
  // The reader blocks in FfmpegOK until the probe ends; release is created only after the reader
  // has started.
  std::thread reader([&] { ok = st::FfmpegOK(); });
  dir.write("release", "");
  reader.join();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(st::FfprobeOK());
  EXPECT_TRUE(testsupport::exists(ended));

  // A probe that never ends: the reader gives up at the probe limit and sees no ffmpeg.
  program("ffmpeg", "exec /bin/sleep 30");
  st::SetProbeLimit(std::chrono::milliseconds(300));
  st::StartProbes();
  ASSERT_TRUE(st::Init());
  EXPECT_FALSE(st::FfmpegOK());
  EXPECT_EQ(service::ffmpeg::GetFFMPEG().error().msg, "not found ffmpeg");
}

TEST_F(Settings, AccessorsLeaveDefaultsOut) {
  struct Row {
    std::string hwaccel;
    int64_t threads;
    std::string encoder;
    std::optional<std::string> want_hwaccel;
    std::optional<int64_t> want_threads;
    std::optional<std::string> want_encoder;
  };
  // The test expects "default", an empty string and thread counts of 0 or less to give nullopt,
  // while "Default" (a case change) and 1 thread are kept.
  const Row rows[] = {
      {"default", 0, "default", std::nullopt, std::nullopt, std::nullopt},
      {"", -2, "", std::nullopt, std::nullopt, std::nullopt},
      {"vaapi", 4, "h264_vaapi", "vaapi", 4, "h264_vaapi"},
      {"Default", 1, "libx264", "Default", 1, "libx264"},
  };
  for (const auto& r : rows) {
    st::FfmpegSettings s;
    s.EncodingHwaccel = r.hwaccel;
    s.EncodingThreads = r.threads;
    s.EncodingVideoEncodecs = r.encoder;
    EXPECT_EQ(s.EncodingsettingHwaccel(), r.want_hwaccel);
    EXPECT_EQ(s.EncodingsettingThreads(), r.want_threads);
    EXPECT_EQ(s.EncodingsettingHwaccelVcodec(), r.want_encoder);
  }
}

TEST_F(Settings, TheStoredSettingIsTakenAsAWhole) {
  st::SetFfmpeg("ok");
  // With nothing stored, the call fails with "record not found" and the program set above stays.
  auto none = st::InitEncodingsetting();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().msg, "record not found");
  EXPECT_EQ(st::FfmpegPath(), "ok");

  // A failing program is still stored, with FfmpegOK false.
  ASSERT_TRUE(service::dao::UpdateOptionEncodingsetting("fails", "vaapi", 3, "h264_vaapi"));
  ASSERT_TRUE(st::InitEncodingsetting());
  auto s = st::Ffmpeg();
  EXPECT_EQ(s->FfmpegPath, "fails");
  EXPECT_FALSE(s->FfmpegOK);
  EXPECT_EQ(s->EncodingsettingHwaccel(), "vaapi");
  EXPECT_EQ(s->EncodingsettingThreads(), 3);

  // An empty ffmpeg keeps the program; the other values are copied as they are.
  ASSERT_TRUE(service::dao::UpdateOptionEncodingsetting("", "", 0, ""));
  ASSERT_TRUE(st::InitEncodingsetting());
  s = st::Ffmpeg();
  EXPECT_EQ(s->FfmpegPath, "fails");
  EXPECT_EQ(s->EncodingHwaccel, "");
  EXPECT_EQ(s->EncodingThreads, 0);
  EXPECT_EQ(st::EncodingsettingHwaccelVcodec(), std::nullopt);

  // Malformed JSON fails the load and leaves the earlier program in place.
  ASSERT_TRUE(service::dao::UpdateOption("Encodingsetting", "{broken"));
  EXPECT_FALSE(st::InitEncodingsetting());
  EXPECT_EQ(st::FfmpegPath(), "fails");
}

TEST_F(Settings, ReadersNeverSeeHalfASave) {
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        auto s = st::Ffmpeg();
        // Each save pairs "ok" with 1 thread and "fails" with 2, and only "ok" passes the probe,
        // so a snapshot that mixes two saves shows up as a mismatch here.
        if ((s->FfmpegPath == "ok") != s->FfmpegOK) ++torn;
        if ((s->FfmpegPath == "ok") != (s->EncodingThreads == 1)) ++torn;
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 5; ++i) {
        // The writers alternate good and bad saves, writer 0 starting with a good one and writer 1
        // with a bad one.
        bool good = (i + w) % 2 == 0;
        (void)service::dao::UpdateOptionEncodingsetting(good ? "ok" : "fails", "", good ? 1 : 2, "");
        (void)st::InitEncodingsetting();
      }
    });
  }
  for (auto& t : writers) t.join();
  done.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(Settings, TheTokenKeyComesFromTheOption) {
  // With no jwtToken option, each InitJWT makes a new codec with a key of its own.
  st::InitJWT();
  auto a = st::JWTCodec;
  st::InitJWT();
  auto b = st::JWTCodec;
  auto token = a->Encode(7, "jti").value();
  EXPECT_TRUE(a->Decode(token).valid);
  EXPECT_FALSE(b->Decode(token).valid);  // no option: a fresh key every time

  ASSERT_TRUE(service::dao::UpdateOption("jwtToken", ""));
  st::InitJWT();
  auto c = st::JWTCodec;
  st::InitJWT();
  EXPECT_FALSE(st::JWTCodec->Decode(c->Encode(1, "x").value()).valid);  // empty: random too

  // A codec built separately with the same key accepts a token signed after InitJWT, so the key is
  // taken from the option as stored.
  ASSERT_TRUE(service::dao::UpdateOption("jwtToken", "0f8fad5b-d9cb-469f-a165-70867728950e"));
  st::InitJWT();
  auto signed_now = st::JWTCodec->Encode(42, "tok").value();
  auto same_key = pkgs::jwt::NewJWT("0f8fad5b-d9cb-469f-a165-70867728950e", 2592000);
  auto d = same_key.Decode(signed_now);
  EXPECT_TRUE(d.valid);
  EXPECT_EQ(d.id, 42);
  EXPECT_EQ(d.jti, "tok");
}

TEST_F(Settings, InitLoadsEverythingAndNeverFails) {
  // Init loads the media and user stores, the encoding setting and the JWT codec; MediaPATH maps
  // "/m/a.mkv" to "/<id>/a.mkv", and the hwaccel "default" reads back as nullopt.
  tb::Media m{.Name = "films", .Type = "movie", .Path = "/m"};
  ASSERT_TRUE(q::MediaTable.Create(m));
  tb::User u{.Name = "admin", .Password = "pw", .Level = "admin"};
  ASSERT_TRUE(q::UserTable.Create(u));
  ASSERT_TRUE(service::dao::UpdateOptionEncodingsetting("ok", "default", 0, "default"));
  ASSERT_TRUE(st::Init());
  EXPECT_EQ(st::MediaStore->MediaPATH(m.ID, "/m/a.mkv").value(), "/" + std::to_string(m.ID) + "/a.mkv");
  EXPECT_TRUE(st::UserStore->IsAdmin(u.ID, u.Token));
  EXPECT_TRUE(st::FfmpegOK());
  EXPECT_EQ(st::EncodingsettingHwaccel(), std::nullopt);
  ASSERT_NE(st::JWTCodec, nullptr);
}

}  // namespace
