/*
 * Checks the command-line parser parse_flags, the listen address that ServerAddr builds from Addr
 * and Port, and the Store and Tmp folder types. Table rows feed argument lists to the parser and
 * compare every field of the resulting Flag with Want, whose defaults are what an empty command
 * line gives. Refused lines must yield exactly the stated message, and -h or --help come back as
 * an error that carries the help text. The folder test moves the whole process into a temporary
 * working folder before it makes sub-folders.
 */
#include "configs/configs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "pkgs/file/file.hpp"
#include "support/support.hpp"

using namespace configs;
using testsupport::TempDir;

namespace {

// The field defaults match a parse of no arguments, so each row names only the fields it changes.
struct Want {
  bool dev = false;
  std::string addr = "0.0.0.0";
  int64_t port = 8990;
  std::string store = "./store";
  std::string tmp = "./tmp";
  bool watch = false;
  bool rf = false;
};

// Store and Tmp are compared through String(), so a path must come back exactly as it was given.
void expect_flag(const Flag& f, const Want& w, const std::string& ctx) {
  EXPECT_EQ(f.Dev, w.dev) << ctx;
  EXPECT_EQ(f.Addr, w.addr) << ctx;
  EXPECT_EQ(f.Port, w.port) << ctx;
  EXPECT_EQ(f.Store.String(), w.store) << ctx;
  EXPECT_EQ(f.Tmp.String(), w.tmp) << ctx;
  EXPECT_EQ(f.Watch, w.watch) << ctx;
  EXPECT_EQ(f.Rf, w.rf) << ctx;
}

// Brackets keep empty and spaced arguments visible in failure messages, e.g. {"--addr="} prints
// "[--addr=]".
std::string join_args(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]";
  return s;
}

}  // namespace

TEST(Flags, Accepted) {
  struct Row {
    std::vector<std::string> args;
    Want want;
  };
  // A later value for the same option replaces an earlier one, a word without a leading "--" is
  // skipped, and "--" ends the options.
  const Row rows[] = {
      {{}, {}},
      {{"--port=80"}, {.port = 80}},
      {{"--port", "80"}, {.port = 80}},
      {{"--port=+80"}, {.port = 80}},
      {{"--port", "-1"}, {.port = -1}},  // the next word is the value even with a dash
      {{"--port=0"}, {.port = 0}},
      {{"--addr="}, {.addr = ""}},
      {{"--addr", "::1"}, {.addr = "::1"}},
      {{"--dev", "false"}, {.dev = true}},  // "false" is a plain word and ignored
      {{"--", "--rf"}, {}},
      {{"word", "--watch", "-", "--rf"}, {.watch = true, .rf = true}},
      {{"--store", "/srv/s", "--tmp=t", "--store=s2"}, {.store = "s2", .tmp = "t"}},
      {{"--port=1", "--port=2"}, {.port = 2}},
      {{"--tmp", "--dev"}, {.tmp = "--dev"}},
  };
  for (const auto& r : rows) {
    auto f = parse_flags(r.args);
    ASSERT_TRUE(f.has_value()) << join_args(r.args) << ": " << f.error().msg;
    expect_flag(*f, r.want, join_args(r.args));
  }
}

TEST(Flags, Refused) {
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  // The first problem met decides the error, so a help flag seen before an unknown option still
  // yields the help text.
  const Row rows[] = {
      {{"--port", "abc"}, "invalid value \"abc\" for option --port"},
      {{"--port="}, "invalid value \"\" for option --port"},
      {{"--port=0x10"}, "invalid value \"0x10\" for option --port"},
      {{"--port", "99999999999999999999"}, "invalid value \"99999999999999999999\" for option --port"},
      {{"--port"}, "option --port needs a value"},
      {{"--store"}, "option --store needs a value"},
      {{"--dev=true"}, "option --dev takes no value"},
      {{"--rf="}, "option --rf takes no value"},
      {{"-port", "80"}, "unknown option: -port"},
      {{"-rf"}, "unknown option: -rf"},
      {{"--x"}, "unknown option: --x"},
      {{"--x=1"}, "unknown option: --x"},
      {{"--help=1"}, "option --help takes no value"},
      {{"--dev", "--nope", "-h"}, "unknown option: --nope"},  // the first problem wins
      {{"-h"}, help_text()},
      {{"--rf", "--help", "--nope"}, help_text()},
  };
  for (const auto& r : rows) {
    auto f = parse_flags(r.args);
    ASSERT_FALSE(f.has_value()) << join_args(r.args);
    EXPECT_EQ(f.error().msg, r.err) << join_args(r.args);
  }
  EXPECT_TRUE(help_text().starts_with("Usage:\n  --dev            debug model (default false)\n"));
  EXPECT_TRUE(help_text().ends_with("  -h, --help       show this help"));
}

TEST(Flags, ServerAddr) {
  struct Row {
    std::string addr;
    int64_t port;
    std::string want;
  };
  const Row rows[] = {
      {"0.0.0.0", 8990, "0.0.0.0:8990"}, {"", 80, "0.0.0.0:80"},    {"127.0.0.1", 0, "127.0.0.1:8990"},
      {"::1", 9000, "::1:9000"},         {"[::1]", 9000, "[::1]:9000"}, {"h", -5, "h:-5"},
  };
  for (const auto& r : rows) {
    Flag f;
    f.Addr = r.addr;
    f.Port = r.port;
    EXPECT_EQ(f.ServerAddr(), r.want);
  }
  EXPECT_EQ(Config{}.ServerAddr(), "0.0.0.0:8990");
}

TEST(Folders, SubFolderPaths) {
  // DB() drops the leading "./", and the trailing slash of "/var/x/" is not doubled.
  Store s("./store");
  Tmp t("/var/x/");
  EXPECT_EQ(s.String(), "./store");
  EXPECT_EQ(s.DB(), "store/db");
  EXPECT_EQ(t.Cover(), "/var/x/cover");
  EXPECT_EQ(t.Logs(), "/var/x/logs");
  EXPECT_EQ(t.Iptvs(), "/var/x/iptvs");
  EXPECT_EQ(t.Transcodes(), "/var/x/transcodes");
}

TEST(Folders, MkdirAllMakesOnlyWhatIsMissing) {
  TempDir d;
  // The expected messages below hold absolute paths under d, and PWD is kept in step with the new
  // working folder.
  ASSERT_EQ(::chdir(d.path().c_str()), 0);
  ::setenv("PWD", d.path().c_str(), 1);

  ASSERT_TRUE(Store("./store").MkdirAll().has_value());
  ASSERT_TRUE(Tmp("./tmp").MkdirAll().has_value());
  for (const char* p : {"store", "store/db", "tmp", "tmp/cover", "tmp/logs", "tmp/iptvs", "tmp/transcodes"}) {
    EXPECT_TRUE(pkgs::file::IsDir(d.join(p))) << p;
  }

  // A plain file where a sub-folder belongs is not replaced; later writes into it fail.
  d.write("t2/cover", "not a folder");
  // MkdirAll still succeeds and makes the other sub-folders, such as transcodes, next to the file.
  EXPECT_TRUE(Tmp("t2").MkdirAll().has_value());
  EXPECT_EQ(testsupport::read_file(d.join("t2/cover")), "not a folder");
  EXPECT_TRUE(pkgs::file::IsDir(d.join("t2/transcodes")));

  d.write("file", "x");
  // An existing file at the folder path is refused without being replaced, as the unchanged
  // contents of the file show.
  EXPECT_EQ(Store("file").MkdirAll().error().msg, "store no dir");
  EXPECT_EQ(Tmp(d.join("file")).MkdirAll().error().msg, "tmp no dir");
  EXPECT_EQ(Store("file/store").MkdirAll().error().msg, "stat " + d.join("file/store") + ": not a directory");
  EXPECT_EQ(testsupport::read_file(d.join("file")), "x");
}
