// The process's long-lived parts (the App) and its start-up sequence.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/error/error.hpp"
#include "lib/exec/executor.hpp"
#include "pkgs/syncs/syncs.hpp"
#include "service/ffmpeg/contexts.hpp"

namespace service::scrape {
class Indexer;
}
namespace lib::sql {
class Source;
}

namespace app {

// Everything that must happen once per process before the start-up sequence, in a fixed
// order: the parts every thread relies on from its first moment (see app.cpp).
void early_init();

// The long-lived parts of the process, made in order by start and ended in reverse by stop.
// Each part is installed as the process's current one (the handlers reach it there) as soon
// as it exists, and uninstalled by stop. main makes the one App of the process and ends with
// end_process, so in production the process ends without a stop; a test makes its own App.
class App {
 public:
  struct Options {
    // The log files in the temporary folder (production mode writes them).
    bool log_files = false;
    // SIGTERM and SIGINT end the process (early_init blocked them in every thread).
    bool stop_signals = false;
    // The background pool's bound, and the periods of the two sweepers.
    size_t background_threads = 8;
    std::chrono::milliseconds lock_sweep = pkgs::syncs::kSweepPeriod;
    std::chrono::milliseconds session_sweep = service::ffmpeg::kReaperPeriod;
  };
  // The process's App: the stop signals taken, and the log files in production mode.
  App();
  explicit App(Options o);
  ~App();  // stop()
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The start-up sequence up to the listening, given the arguments after the program name.
  // With the option rf it only cleans up. A failed step leaves the parts made before it,
  // for stop to end.
  lib::Status start(const std::vector<std::string>& args);
  // Listens and serves; returns only when that fails or the server stops.
  lib::Status serve();
  // Ends and uninstalls every part start made, in the reverse order. Safe to call again.
  void stop();

  service::scrape::Indexer* indexer() const { return indexer_.get(); }
  lib::exec::Executor* background() const { return background_.get(); }
  // Both sweepers run.
  bool sweeping() const { return lock_sweeper_.joinable() && session_reaper_.joinable(); }

 private:
  Options options_;
  std::jthread stop_thread_;
  std::unique_ptr<lib::exec::Executor> background_;
  std::jthread lock_sweeper_;
  std::jthread session_reaper_;
  bool config_ = false;
  bool folders_ = false;
  std::shared_ptr<lib::sql::Source> library_db_;
  std::shared_ptr<lib::sql::Source> catalogue_db_;
  bool stores_ = false;
  std::shared_ptr<service::scrape::Indexer> indexer_;
  bool services_ = false;
};

// The start-up sequence of the process's App: start, then (unless the option rf cleans up
// only) serve. Returns only when a step fails or the server stops.
lib::Status runApp(App& app, const std::vector<std::string>& args);

// The first-run data, written only while the option init is missing: the options init and
// jwtToken and the account admin in one transaction, then the default encoding setting
// when none can be read.
lib::Status initData();

// Gives the TMDB access its bearer token: the stored option meta's, else the build default
// or the environment's; trimmed, and none when that leaves nothing. Never fails.
lib::Status initTmdb();

// The `rf` clean-up: the catalogue database file, then the cover folder.
lib::Status removeTmp();

// Flushes the standard streams and ends the process with status 0 at once, so that no
// static destructor runs while background threads still work.
[[noreturn]] void end_process();

}  // namespace app
