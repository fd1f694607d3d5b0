// The indexing service: one unit per registered movie or TV library, the index runs over
// them (on a timer and on request) with their log lines, the indexing switch, and, with the
// command-line flag watch, the folder watching that turns single changes into catalogue
// changes at once.
//
// Locks, always in this order (RankedMutex checks it in builds with assertions):
//   the run lock      held by a run from start to end
//   the registry lock held for a whole run, and by AddWatch and RemoveWatch
//   a library's lock  held by a run's walk of it, by each of its folder callbacks, and by
//                     the marking step of its Close
//   the search lock   taken by the movie and show lookups themselves
// The switch and the watchers' maps are leaves. A watcher's thread is never joined while a
// library lock is held: its callbacks may be waiting for that lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "data/tb/tb.hpp"
#include "lib/error/error.hpp"
#include "lib/watch/watch.hpp"
#include "models/option.hpp"
#include "pkgs/loger/loger.hpp"
#include "service/scrape/ranked_mutex.hpp"

namespace service::scrape {

// What the indexer asks of the catalogue: the walks of a library, the lookups of one item
// and the removals by key. Tests give their own.
struct Entries {
  std::function<lib::Status(const data::tb::Media&)> readMovie;
  std::function<lib::Status(const data::tb::Media&)> readTv;
  std::function<lib::Status(int64_t media_id, const std::string& video)> searchMovie;
  std::function<lib::Status(int64_t media_id, const std::string& show)> searchTv;
  std::function<lib::Status(int64_t media_id, const std::string& show, const std::string& season, int64_t number)>
      searchTvSeasonNumber;
  std::function<lib::Status(int64_t media_id, const std::string& season, const std::string& file, int64_t number)>
      searchTvEpisodeNumber;
  // The one entry under a key; and an entry with everything below it (a show's seasons and
  // their episodes, a season's episodes).
  std::function<lib::Status(std::string_view key)> Delete;
  std::function<lib::Status(std::string_view key)> DeleteWithChildren;
};

// The catalogue's own functions.
Entries DefaultEntries();

// Sleeps for d unless stop is requested first; false when stopped.
using Sleeper = std::function<bool(std::chrono::seconds d, std::stop_token stop)>;
using LoggerSource = std::function<std::shared_ptr<pkgs::loger::Logger>()>;

struct Hooks {
  std::chrono::seconds first_delay{600};
  std::chrono::seconds period{21600};
  Sleeper sleeper;  // empty: a real, stop-aware wait
  bool watch = false;
  Entries entries = DefaultEntries();
  LoggerSource sys;  // empty: the process's system logger at the time of each line
  LoggerSource app;  // empty: the process's application logger
  // The stored option meta, and the libraries to register at start.
  std::function<lib::Result<models::OptionMeta>()> meta;
  std::function<std::vector<data::tb::Media>()> libraries;
};

// Refusals of a run that walked nothing.
inline constexpr std::string_view kIsRunning = "is running";
inline constexpr std::string_view kEnableIsFalse = "enable is false";

class Indexer : public std::enable_shared_from_this<Indexer> {
 public:
  explicit Indexer(Hooks hooks);
  // Stops the timer and closes every unit (tests; the process's indexer lives on).
  ~Indexer();
  Indexer(const Indexer&) = delete;
  Indexer& operator=(const Indexer&) = delete;

  // Starts the service once, on a thread of its own, and returns at once: the switch from
  // the option meta, every movie and TV library registered, then the timer.
  void Init();

  // A timed run over every registered library; silent when refused.
  lib::Status AutoRunning();
  // A run over the given libraries (all registered ones when empty), logged either way.
  lib::Status ManualRunning(const std::vector<int64_t>& ids);
  // ManualRunning on a new thread.
  void StartManualRunning(std::vector<int64_t> ids);
  bool IsRunning() const { return running_.load(); }

  bool Enable() const { return enable_.load(); }
  void SetEnable(bool on) { enable_.store(on); }
  bool Watch() const { return hooks_.watch; }

  // Registers each library not registered yet; the joined errors of those that could not be.
  lib::Status AddWatch(const std::vector<data::tb::Media>& libs);
  // AddWatch of one library on a new thread (it waits while a run holds the registry).
  void StartAddWatch(data::tb::Media lib);
  // Closes and unregisters; waits while a run holds the registry.
  lib::Status RemoveWatch(const std::vector<int64_t>& ids);

  // The registered library ids, in order.
  std::vector<int64_t> Registered();

  // One registered library: its copy of the row (type and folder never change), its lock,
  // and its folder watcher.
  struct Unit {
    std::shared_ptr<const data::tb::Media> data;
    std::string root;  // the library folder, absolute and cleaned
    RankedMutex mx{Rank::Library};
    bool closed = false;                         // under mx
    std::shared_ptr<lib::watch::Watcher> watch;  // under mx; none without the watch flag
  };

 private:
  lib::Status handleRunning(const std::vector<int64_t>& ids);
  lib::Status runWatch(const std::vector<int64_t>& ids);
  lib::Status search(Unit& u);
  lib::Result<std::shared_ptr<Unit>> newUnit(const data::tb::Media& lib);
  lib::Status handleWatch(const std::shared_ptr<Unit>& u);
  static lib::Status close(Unit& u);

  void watchMovieCreate(Unit& u, const std::string& path);
  void watchMovieRemove(Unit& u, const std::string& path);
  void watchTvCreate(Unit& u, const std::string& path);
  void watchTvRemove(Unit& u, const std::string& path);
  void body(std::stop_token stop);
  bool sleep(std::chrono::seconds d, std::stop_token stop);
  std::shared_ptr<pkgs::loger::Logger> sys() const;
  std::shared_ptr<pkgs::loger::Logger> app() const;

  Hooks hooks_;
  RankedMutex run_mx_{Rank::Run};
  std::atomic<bool> running_{false};
  std::atomic<bool> enable_{false};
  RankedMutex registry_mx_{Rank::Registry};
  std::map<int64_t, std::shared_ptr<Unit>> units_;
  std::once_flag init_once_;
  std::mutex sleep_mu_;
  std::condition_variable_any sleep_cv_;
  std::jthread timer_;
};

// The indexer of the process: made at the first call with the command line's watch flag,
// and never destroyed (a run may still go on while the process ends).
Indexer& Default();

// Start-up's step: Default().Init().
void Init();

}  // namespace service::scrape
