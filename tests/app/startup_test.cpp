// Runs the real executable in a fresh working folder and checks its streams, its exit status
// and the folders it leaves behind. Both build modes run these tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "configs/configs.hpp"
#include "global/global.hpp"
#include "lib/text/strconv.hpp"
#include "support/http_client.hpp"
#include "support/support.hpp"

using testsupport::TempDir;

namespace {

const std::vector<std::string> kTree = {"store", "store/db", "tmp", "tmp/cover", "tmp/logs", "tmp/iptvs",
                                        "tmp/transcodes"};

testsupport::RunResult start(const TempDir& cwd, std::vector<std::string> args, const testsupport::RunOptions& base = {}) {
  args.insert(args.begin(), testsupport::executable());
  testsupport::RunOptions opts = base;
  opts.cwd = cwd.path();
  return testsupport::run(args, opts);
}

// "YYYY/MM/DD HH:MM:SS " at the start of a line.
bool stamped(const std::string& l) {
  static constexpr std::string_view kForm = "dddd/dd/dd dd:dd:dd ";
  if (l.size() < kForm.size()) return false;
  for (size_t i = 0; i < kForm.size(); ++i) {
    if (kForm[i] == 'd' ? (l[i] < '0' || l[i] > '9') : l[i] != kForm[i]) return false;
  }
  return true;
}

// The stderr lines without their time stamps; each stamp must have the text-log form.
std::vector<std::string> log_lines(const std::string& err) {
  std::vector<std::string> out;
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);) out.push_back(stamped(l) ? l.substr(20) : "unstamped: " + l);
  return out;
}

std::vector<std::string> present(const TempDir& d, const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths)
    if (testsupport::exists(d.join(p))) out.push_back(p);
  return out;
}

bool is_dir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// The lines of a start that runs every step and then finds its port taken.
std::vector<std::string> full_start(const testsupport::BusyPort& busy) {
  std::vector<std::string> lines = {"INFO start", "INFO DB", "INFO 初始化数据"};
  for (auto& l : busy.last_lines()) lines.push_back(l);
  lines.push_back("INFO end");
  return lines;
}

TEST(Startup, DefaultsMakeTheFolderTree) {
  TempDir d;
  // Default folders; the address only points at a port that is taken, so the process ends.
  testsupport::BusyPort busy;
  auto r = start(d, busy.args());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(log_lines(r.err), full_start(busy));
  for (const auto& p : kTree) EXPECT_TRUE(is_dir(d.join(p))) << p;

  // Only a production build opens the log files; a second start appends to them.
  const std::vector<std::string> logs = {"tmp/logs/sys.log", "tmp/logs/apps.log"};
  if (global::IsProduction()) {
    EXPECT_EQ(present(d, logs), logs);
    d.write("tmp/logs/sys.log", "{\"from\":\"earlier\"}\n");
    EXPECT_EQ(start(d, busy.args()).status, 0);
    EXPECT_EQ(testsupport::read_file(d.join("tmp/logs/sys.log")), "{\"from\":\"earlier\"}\n");
  } else {
    EXPECT_EQ(present(d, logs), std::vector<std::string>{});
  }
}

TEST(Startup, ALogFileThatCannotBeOpenedEndsStartUpBeforeTheDatabases) {
  TempDir d;
  d.mkdir("tmp/logs/sys.log");
  testsupport::BusyPort busy;  // so that a start that goes on ends at its listen
  auto r = start(d, busy.args());
  EXPECT_EQ(r.status, 0);
  if (global::IsProduction()) {
    EXPECT_EQ(log_lines(r.err),
              (std::vector<std::string>{"INFO start", "ERROR runApp: !BADKEY=\"open tmp/logs/sys.log: is a directory\"",
                                        "INFO end"}));
    EXPECT_EQ(present(d, {"store/db/db.db", "store/db/products.db", "tmp/logs/apps.log"}), std::vector<std::string>{});
  } else {
    // Only a production build opens the log files.
    EXPECT_EQ(log_lines(r.err), full_start(busy));
  }
}

TEST(Startup, HelpGoesToStdoutAndEndsStartUp) {
  TempDir d;
  auto r = start(d, {"--port", "1", "--help"});
  EXPECT_EQ(r.status, 0);
  // Through a pipe, so a missing flush at the end would lose it.
  EXPECT_EQ(r.out, configs::help_text() + "\n");
  EXPECT_EQ(log_lines(r.err), (std::vector<std::string>{"INFO start",
                                                        "ERROR runApp: !BADKEY=" + lib::text::Quote(configs::help_text()),
                                                        "INFO end"}));
  EXPECT_EQ(present(d, {"store", "tmp"}), std::vector<std::string>{});
}

TEST(Startup, RefusedCommandLines) {
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {{"--port", "abc"}, "invalid value \"abc\" for option --port"},
      {{"-port", "8990"}, "unknown option: -port"},
      {{"--store"}, "option --store needs a value"},
      {{"--rf=1"}, "option --rf takes no value"},
  };
  for (const auto& row : rows) {
    TempDir d;
    auto r = start(d, row.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    auto lines = log_lines(r.err);
    ASSERT_EQ(lines.size(), 4u) << r.err;
    EXPECT_EQ(lines[0], "INFO start");
    EXPECT_EQ(lines[1], "unstamped: " + row.err);  // the parser's own line
    EXPECT_EQ(lines[2], "ERROR runApp: !BADKEY=" + lib::text::Quote(row.err));
    EXPECT_EQ(lines[3], "INFO end");
    EXPECT_EQ(present(d, {"store", "tmp"}), std::vector<std::string>{});
  }
}

TEST(Startup, FolderProblems) {
  {
    TempDir d;
    d.write("s", "a file");
    auto r = start(d, {"--store", "s"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(log_lines(r.err), (std::vector<std::string>{"INFO start", "ERROR runApp: !BADKEY=\"store no dir\"",
                                                          "INFO end"}));
    EXPECT_FALSE(testsupport::exists(d.join("tmp")));  // the temporary folder is not touched
  }
  {
    TempDir d;
    d.write("t", "a file");
    auto r = start(d, {"--tmp=t"});
    EXPECT_EQ(log_lines(r.err)[1], "ERROR runApp: !BADKEY=\"tmp no dir\"");
    EXPECT_TRUE(is_dir(d.join("store/db")));
  }
  {
    TempDir d;
    d.write("f", "a file");
    auto r = start(d, {"--store", "f/store"});
    EXPECT_EQ(log_lines(r.err)[1], "ERROR runApp: !BADKEY=\"stat " + d.join("f/store") + ": not a directory\"");
  }
}

TEST(Startup, RfWithoutCatalogueFails) {
  TempDir d;
  d.write("tmp/cover/abc.jpg", "jpg");
  auto r = start(d, {"--rf"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(log_lines(r.err),
            (std::vector<std::string>{
                "INFO start", "ERROR runApp: !BADKEY=\"remove store/db/products.db: no such file or directory\"",
                "INFO end"}));
  // Every folder was made first; the cover folder stays with its contents.
  for (const auto& p : kTree) EXPECT_TRUE(is_dir(d.join(p))) << p;
  EXPECT_EQ(testsupport::read_file(d.join("tmp/cover/abc.jpg")), "jpg");
}

TEST(Startup, RfRemovesCatalogueAndCovers) {
  TempDir d;
  d.write("store/db/products.db", "catalogue");
  // The write-ahead log of a killed server goes with its file: the next file of that name
  // would otherwise read it in.
  d.write("store/db/products.db-wal", "log");
  d.write("store/db/products.db-shm", "index");
  d.write("store/db/db.db-wal", "library log");
  d.write("store/db/db.db", "library");
  d.write("tmp/cover/a.jpg", "");
  d.write("tmp/cover/sub/b.jpg", "");
  d.write("tmp/iptvs/1.json", "[]");
  d.write("store/db/init_password", "secret\n");
  auto r = start(d, {"--rf"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(log_lines(r.err), (std::vector<std::string>{"INFO start", "INFO end"}));
  EXPECT_EQ(present(d, {"store/db/products.db", "store/db/products.db-wal", "store/db/products.db-shm", "tmp/cover",
                        "tmp/logs/sys.log", "tmp/logs/apps.log"}),
            std::vector<std::string>{});
  EXPECT_EQ(testsupport::read_file(d.join("store/db/db.db")), "library");
  EXPECT_EQ(testsupport::read_file(d.join("store/db/db.db-wal")), "library log");
  EXPECT_EQ(present(d, {"tmp/iptvs/1.json", "store/db/init_password", "tmp/logs", "tmp/transcodes"}),
            (std::vector<std::string>{"tmp/iptvs/1.json", "store/db/init_password", "tmp/logs", "tmp/transcodes"}));
}

// What a killed process left in the temporary folder goes at the next start: the output of
// its transcoding sessions, its temporary covers and channel files. Covers, channel files
// and other names stay, and the start writes its usual lines.
TEST(Startup, LeftoversOfAKilledProcessGoAtTheNextStart) {
  TempDir d;
  const std::string uuid = "0b7c6f1e-8a2d-4c3b-9e5f-1a2b3c4d5e6f";
  const std::vector<std::string> gone = {
      "tmp/transcodes/5d9e3a10-6c1b-4f7e-8a2d-0b7c6f1e4c3b/index.m3u8",
      "tmp/transcodes/5d9e3a10-6c1b-4f7e-8a2d-0b7c6f1e4c3b/3.ts",
      "tmp/transcodes/stray",
      "tmp/cover/.3q2Fk9.1.0.jpg",
      "tmp/cover/.3q2Fk9.4194304.17.jpg",
      "tmp/iptvs/7.json.tmp-" + uuid,
  };
  const std::vector<std::string> kept = {"tmp/cover/3q2Fk9.jpg", "tmp/cover/.hidden.jpg", "tmp/iptvs/7.json",
                                         "tmp/iptvs/8.json.tmp-x"};
  for (const auto& p : gone) d.write(p, "half");
  for (const auto& p : kept) d.write(p, "whole");
  testsupport::BusyPort busy;
  auto r = start(d, busy.args());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(log_lines(r.err), full_start(busy));
  EXPECT_EQ(present(d, gone), std::vector<std::string>{});
  EXPECT_EQ(present(d, {"tmp/transcodes/5d9e3a10-6c1b-4f7e-8a2d-0b7c6f1e4c3b"}), std::vector<std::string>{});
  EXPECT_EQ(present(d, kept), kept);
  EXPECT_TRUE(is_dir(d.join("tmp/transcodes")));
}

// A clean-up that fails is a line of the system log, and the start goes on.
TEST(Startup, AFailedLeftoverCleanUpIsLoggedAndTheStartGoesOn) {
  TempDir d;
  d.write("tmp/transcodes", "a file where the folder belongs");
  testsupport::BusyPort busy;
  auto r = start(d, busy.args());
  EXPECT_EQ(r.status, 0);
  const std::string warn = "readdirent tmp/transcodes: not a directory";
  std::vector<std::string> lines = full_start(busy);
  if (global::IsProduction()) {
    EXPECT_EQ(log_lines(r.err), lines);
    const std::string sys = testsupport::read_file(d.join("tmp/logs/sys.log"));
    EXPECT_NE(sys.find(R"("level":"WARN","msg":")" + warn + "\"}\n"), std::string::npos) << sys;
  } else {
    lines.insert(lines.begin() + 1, "WARN " + warn);
    EXPECT_EQ(log_lines(r.err), lines);
  }
}

TEST(Startup, OptionsEndAtDoubleDashAndSecretsStayUnlogged) {
  TempDir d;
  const std::string secret = "Bearer-secret-value-0123456789";
  testsupport::BusyPort busy;
  std::vector<std::string> args = busy.args();
  for (const char* a : {"--store", "other", "--", "--rf", "--port", "x"}) args.push_back(a);
  auto r = start(d, args, {.env = {{"MEDIA_TMDB_AUTHORIZATION", secret}}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(log_lines(r.err), full_start(busy));
  EXPECT_TRUE(is_dir(d.join("other/db")));
  EXPECT_FALSE(testsupport::exists(d.join("store")));
  EXPECT_EQ(r.out.find(secret), std::string::npos);
  EXPECT_EQ(r.err.find(secret), std::string::npos);
}
