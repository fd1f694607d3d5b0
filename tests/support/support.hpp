// Helpers shared by the test suites: temporary folders and running programs.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents at the end of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string join(const std::string& rel) const { return path_ + "/" + rel; }

  // Writes a file (making its parent folders) and returns its path.
  std::string write(const std::string& rel, const std::string& content) const;
  std::string mkdir(const std::string& rel) const;

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string cwd;                          // empty: the test's working folder
  std::map<std::string, std::string> env;   // set on top of the test's environment
  std::vector<std::string> unset_env;       // removed from it
  std::string input;                        // standard input
  int timeout_seconds = 60;
};

// Runs argv[0] (looked up on PATH) and collects both output streams.
RunResult run(const std::vector<std::string>& argv, const RunOptions& opts = {});

// The build folder of this test executable: the nearest folder above it that holds the
// test-paths.txt which CMake writes, naming the source folder, the server executable and
// the web client folder the server embeds. The suites read these at run time, so that their
// objects are the same in every clone (and a fresh clone takes them from the compiler cache).
const std::string& binary_dir();
const std::string& source_dir();
const std::string& embedded_web_dist();

// The built server executable.
std::string executable();

// An ordinary user, for the checks that root passes whatever they test (root reads every
// file): a test running as root runs them in a child as this user, through setpriv.
struct OrdinaryUser {
  unsigned uid = 65534;
  unsigned gid = 65534;
};
OrdinaryUser ordinary_user();  // "nobody"
// The words that run a program as the user: setpriv with its ids and no other groups.
std::vector<std::string> as_user(const OrdinaryUser& u);
// Gives path and everything below it to the user.
void give_to(const std::string& path, const OrdinaryUser& u);
// program itself when every user may reach and run it, else a copy of it in dir (which
// the user must be able to read).
std::string runnable_by_anyone(const std::string& program, const std::string& dir);
// This test executable again as the user, running only the named test, with dir (given
// to the user) as its temporary folder: true when that test passed.
::testing::AssertionResult passes_as_user(const std::string& test_name, const OrdinaryUser& u);

std::string read_file(const std::string& path);
bool exists(const std::string& path);
// Recursively removes a path (a missing one is fine).
void remove_all(const std::string& path);

// A folder of fixtures made once per build folder and shared by the suites that run at the
// same time: the first process to get there calls make(<a folder of its own>) under a file
// lock and renames the result to `folder`; the others wait for it. Answers `folder`.
std::string shared_fixture(const std::string& folder, const std::function<void(const std::string&)>& make);

// A one-second H.264 and AAC clip (160x120, a key frame a second), made once per build
// folder: a transcoding session started on it runs to its end within the start's watch.
const std::string& small_clip();

// Waits until cond() holds, asking again every `poll` until `deadline` has passed. The
// answer fails with what was waited for and for how long, so a test writes
//   ASSERT_TRUE(WaitFor([&] { return table.size() == 0; }, 10s, "the sweeper to empty the table"));
// Deadlines are generous bounds for a loaded machine, never a measure of speed.
::testing::AssertionResult WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline,
                                   std::string_view what,
                                   std::chrono::milliseconds poll = std::chrono::milliseconds(10));

}  // namespace testsupport
