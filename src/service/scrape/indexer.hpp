// The indexing service: one unit per registered movie or TV library, the index runs over
// them (on a timer and on request) with their log lines, the indexing switch, and, with the
// command-line flag watch, the folder watching that turns single changes into catalogue
// changes.
//
// All index work goes through one queue with one worker thread: the timed run, a requested
// run (requests made while one waits join it) and the batches of folder events. The
// watchers' threads only keep their watch lists and hand the paths over; the lookups, TMDB
// calls included, happen on the worker.
//
// Locks, always in this order (RankedMutex checks it in builds with assertions):
//   the run lock      held by a run from start to end
//   the registry lock held briefly: to pick the units of a run or a batch, by AddWatch and
//                     RemoveWatch
//   a library's lock  held by a run's walk of it, by the worker's batch of its events, and
//                     by the marking step of its Close
//   the search lock   taken by the movie and show lookups themselves
// The queue's lock, a unit's watch lock, the switch and the watchers' maps are leaves. A
// watcher's thread is never joined while a library lock is held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "data/library_db/library_db.hpp"
#include "lib/error/error.hpp"
#include "lib/watch/watch.hpp"
#include "models/option.hpp"
#include "pkgs/log/log.hpp"
#include "service/scrape/ranked_mutex.hpp"

namespace service::scrape {

// What the indexer asks of the catalogue: the walks of a library, the lookups of one item
// and the removals by key. Tests give their own.
struct Entries {
  std::function<lib::Status(const data::library_db::Media&)> readMovie;
  std::function<lib::Status(const data::library_db::Media&)> readTv;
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
  // The movies of a library inside a folder that went.
  std::function<lib::Status(int64_t media_id, const std::string& folder)> DeleteMoviesIn;
};

// The catalogue's own functions.
Entries DefaultEntries();

// Sleeps for d unless stop is requested first; false when stopped.
using Sleeper = std::function<bool(std::chrono::seconds d, std::stop_token stop)>;
using LoggerSource = std::function<std::shared_ptr<pkgs::log::Logger>()>;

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
  std::function<std::vector<data::library_db::Media>()> libraries;
  // How long the worker lets folder events gather before it takes them as one batch, and a
  // pause before each library's walk in a run (tests hold a run open with it).
  std::chrono::milliseconds batch_delay{500};
  std::chrono::milliseconds run_delay{0};
  // Folder events held at most; beyond that a library's events give way to a walk of it.
  size_t max_events = 20000;
};

// Movie and TV libraries are indexed (registered, walked by runs and watched); music and
// manga libraries are not.
bool IsIndexed(std::string_view type);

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

  // A timed run over every registered library; silent when refused. Runs on the caller's
  // thread (the worker calls it; so may tests).
  lib::Status AutoRunning();
  // A run over the given libraries (all registered ones when empty), logged either way.
  lib::Status ManualRunning(const std::vector<int64_t>& ids);
  // Queues a ManualRunning for the worker. A run already waiting takes these ids too (all
  // libraries when either asks for all), so requests made meanwhile make no further run.
  void StartManualRunning(std::vector<int64_t> ids);
  // A run is going on or waiting in the queue.
  bool IsRunning() const { return running_.load() || run_queued_.load(); }
  // The last run's failure in words for the administrator; empty after a run without one.
  std::string LastError() const;
  // What the queue holds: folder events, libraries to walk in their place, a run waiting.
  struct Queued {
    size_t events = 0;
    size_t walks = 0;
    bool run = false;
  };
  Queued Queue() const;

  bool Enable() const { return enable_.load(); }
  void SetEnable(bool on) { enable_.store(on); }
  bool Watch() const { return hooks_.watch; }

  // Registers each library not registered yet. One whose folder is missing is registered
  // all the same, and walked (and watched) by the runs once its folder is there; its error
  // is joined in the answer with those of the libraries that could not be registered (no
  // watch could be made for them).
  lib::Status AddWatch(const std::vector<data::library_db::Media>& libs);
  // Closes and unregisters; waits while a run or a batch works on one of the libraries.
  lib::Status RemoveWatch(const std::vector<int64_t>& ids);

  // The registered library ids, in order.
  std::vector<int64_t> Registered();

  // One registered library: its copy of the row (type and folder never change), its lock,
  // and its folder watcher.
  struct Unit : std::enable_shared_from_this<Unit> {
    std::shared_ptr<const data::library_db::Media> data;
    std::string root;  // the library folder, absolute and cleaned
    RankedMutex mx{Rank::Library};
    bool closed = false;  // under mx
    // The watcher and the sub-folders of a movie library it watches, under watch_mu: the
    // watcher's thread keeps them while the worker may hold mx.
    std::mutex watch_mu;
    std::shared_ptr<lib::watch::Watcher> watch;  // none without the watch flag, or while the folder is missing
    std::set<std::string> folders;
  };

  // A folder event as the watcher reported it.
  struct Event {
    int64_t library = 0;
    bool created = false;
    bool folder = false;  // a removal of a folder the watcher watched
    std::string path;
  };

 private:
  lib::Status handleRunning(const std::vector<int64_t>& ids);
  lib::Status runWatch(const std::vector<int64_t>& ids);
  lib::Status search(Unit& u);
  lib::Result<std::shared_ptr<Unit>> newUnit(const data::library_db::Media& lib);
  lib::Status handleWatch(const std::shared_ptr<Unit>& u);
  static lib::Status close(Unit& u);
  std::shared_ptr<Unit> unit(int64_t id);

  // On the watcher's thread: the watch list kept, the event queued.
  void watched(const std::weak_ptr<Unit>& weak, bool created, const std::string& path);
  void watch_failed(const std::weak_ptr<Unit>& weak, const lib::Error& e);
  // On the worker, under the library's lock.
  void watchMovieCreate(Unit& u, const std::string& path);
  void watchMovieRemove(Unit& u, const std::string& path, bool folder);
  void watchTvCreate(Unit& u, const std::string& path);
  void watchTvRemove(Unit& u, const std::string& path);
  void handle_events(std::vector<Event> batch);
  // A catalogue call of a callback whose failure has no one to go to but the log.
  void logged(std::string_view what, const std::string& path, const lib::Status& st) const;

  void enqueue_event(Event e);
  void ensure_worker();  // under queue_mu_
  void work(std::stop_token stop);
  void finished(const lib::Status& st);
  void body(std::stop_token stop);
  bool sleep(std::chrono::seconds d, std::stop_token stop);
  std::shared_ptr<pkgs::log::Logger> sys() const;
  std::shared_ptr<pkgs::log::Logger> app() const;

  Hooks hooks_;
  RankedMutex run_mx_{Rank::Run};
  std::atomic<bool> running_{false};
  std::atomic<bool> enable_{false};
  RankedMutex registry_mx_{Rank::Registry};
  std::map<int64_t, std::shared_ptr<Unit>> units_;
  std::once_flag init_once_;
  std::mutex sleep_mu_;
  std::condition_variable_any sleep_cv_;

  // The queue, under queue_mu_.
  mutable std::mutex queue_mu_;
  std::condition_variable_any queue_cv_;
  std::vector<Event> events_;
  std::set<int64_t> overflowed_;           // libraries whose events gave way to a walk
  std::optional<std::vector<int64_t>> manual_;  // a requested run waiting
  bool timed_ = false;                     // the timer's run waiting
  uint64_t timed_done_ = 0;                // timed runs ended
  std::string last_error_;
  bool stopping_ = false;
  std::atomic<bool> run_queued_{false};    // manual_ or timed_ set, or the worker on a run

  std::jthread worker_;
  std::jthread timer_;
};

// The indexer of the process: the one the App installed, else (code run without an App,
// as some tests do) one made at the first call with the command line's watch flag and never
// destroyed. The reference stays valid while the App that installed it runs.
Indexer& Default();

// Makes ix the process's indexer (nullptr: none again); only the App calls it.
void Install(std::shared_ptr<Indexer> ix);

}  // namespace service::scrape
