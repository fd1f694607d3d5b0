// Helpers shared by the test suites: temporary folders and running programs.
#pragma once

#include <map>
#include <string>
#include <vector>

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

// The built server executable.
std::string executable();

std::string read_file(const std::string& path);
bool exists(const std::string& path);
// Recursively removes a path (a missing one is fine).
void remove_all(const std::string& path);

}  // namespace testsupport
