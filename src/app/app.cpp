#include "app/app.hpp"

#include <malloc.h>
#include <pthread.h>
#include <string.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "configs/configs.hpp"
#include "data/catalogue_db/catalogue_db.hpp"
#include "data/library_db/library_db.hpp"
#include "gen/catalogue_query/catalogue_query.hpp"
#include "gen/library_query/library_query.hpp"
#include "global/global.hpp"
#include "lib/curl/curl.hpp"
#include "lib/proc/proc.hpp"
#include "lib/sql/sqlite.hpp"
#include "lib/text/path.hpp"
#include "lib/text/timefmt.hpp"
#include "lib/web/server.hpp"
#include "pkgs/file/file.hpp"
#include "pkgs/hashid/hashid.hpp"
#include "pkgs/log/log.hpp"
#include "pkgs/syncs/syncs.hpp"
#include "pkgs/tmdb_access/tmdb_access.hpp"
#include "server/api/api.hpp"
#include "server/router/router.hpp"
#include "service/ffmpeg/contexts.hpp"
#include "service/ffmpeg/transcodes.hpp"
#include "service/iptv/iptv.hpp"
#include "service/scrape/indexer.hpp"
#include "service/scrape/store.hpp"
#include "service/storage/settings.hpp"
#include "service/storage/stores.hpp"

namespace app {
namespace {

// A failure before start-up: one stamped line on standard error, then exit status 1.
[[noreturn]] void fatal(const lib::Error& err) {
  std::string line = lib::text::log_time(std::time(nullptr)) + " " + err.msg + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(nullptr);
  _exit(1);
}

// What a killed process leaves in the temporary folder and nothing can use again: the output
// of its transcoding sessions (their registry was in memory only) and the temporary covers
// and channel files it was writing. Nothing of this process writes there yet. A failure is
// only logged: the start goes on without the clean-up.
void removeLeftovers(const configs::Config& cfg) {
  const auto logged = [](const lib::Status& st) {
    if (!st) pkgs::log::SysLogger()->warn(st.error().msg);
  };
  logged(service::ffmpeg::RemoveTranscodes(cfg.Tmp.Transcodes()));
  logged(service::scrape::RemoveCoverTemps(service::scrape::CoverTemps::kAll));
  logged(service::iptv::RemoveChannelTemps(cfg.Tmp.Iptvs()));
}

// SIGTERM and SIGINT, which end the process in order.
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Ends every registered transcoding session: its ffmpeg is killed (if still running) and
// the thread of its run joined. Then the threads that ended on their own are joined.
void end_sessions() {
  auto& sessions = service::ffmpeg::Contexts();
  for (const auto& uid : sessions.Keys()) {
    auto ctx = sessions.Query(uid);
    sessions.Stop(uid);
    sessions.Del(uid);
    if (ctx) ctx->Join();
  }
  // A run that ended before its session was listed above may still be letting go of it.
  if (!service::ffmpeg::WaitRunsEnded(std::chrono::seconds(10))) {
    pkgs::log::SysLogger()->warn("transcoding runs still going at the end");
  }
  lib::exec::JoinEnded();
}

// Waits on the signalfd sfd for a stop signal and then ends the process; returns when stop
// is requested first (the stop callback wakes the wait through the eventfd efd).
void wait_for_stop(int sfd, int efd, const std::stop_token& stop) {
  std::stop_callback wake(stop, [efd] {
    const uint64_t one = 1;
    (void)!::write(efd, &one, sizeof one);
  });
  pollfd fds[2] = {{sfd, POLLIN, 0}, {efd, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) return;
    signalfd_siginfo info{};
    if ((fds[0].revents & POLLIN) == 0 || ::read(sfd, &info, sizeof info) != sizeof info) continue;
    const char* abbrev = ::sigabbrev_np(static_cast<int>(info.ssi_signo));
    const auto log = pkgs::log::Default();
    log->info("stop", {{"signal", std::string("SIG") + (abbrev != nullptr ? abbrev : "?")}});
    if (!lib::proc::end_children(std::chrono::seconds(10))) {
      pkgs::log::SysLogger()->warn("children still running at the end");
    }
    // Their ffmpeg is gone: the runs end, and no thread of theirs outlives the process.
    end_sessions();
    log->info("end");
    end_process();
  }
}

// A stop signal ends the process in order, whatever it is doing: the children still running
// (ffmpeg's HLS runs above all) are killed and reaped, then the process ends with status 0.
// The signals are blocked in every thread (threads made later inherit the mask) and read
// here alone, from a signalfd, so no handler runs inside a thread's work. Stopping the
// thread (the App's stop) ends its wait without ending the process.
std::jthread start_stop_thread() {
  const sigset_t set = stop_signals();
  const int sfd = ::signalfd(-1, &set, SFD_CLOEXEC);
  const int efd = ::eventfd(0, EFD_CLOEXEC);
  if (sfd < 0 || efd < 0) {
    const int e = errno;
    if (sfd >= 0) ::close(sfd);
    if (efd >= 0) ::close(efd);
    fatal(lib::sys_error(sfd < 0 ? "signalfd" : "eventfd", "", e));
  }
  return std::jthread([sfd, efd](std::stop_token stop) {
    wait_for_stop(sfd, efd, stop);
    ::close(sfd);
    ::close(efd);
  });
}

}  // namespace

void early_init() {
  // Before any thread, so that every thread inherits the mask: see start_stop_thread.
  const sigset_t stop = stop_signals();
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // Before any thread: libcurl's process-wide state (TLS, resolver) is set up only here.
  if (auto st = lib::curl::global_init(); !st) fatal(st.error());
  // The zone is read once, before the first local time (BuildTime) is written.
  ::tzset();
  global::init_start_times();
  // Writes to a closed socket or pipe fail with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Before the first thread: the allocator's thresholds hold for every heap it makes.
  lib::web::raise_open_file_limit();
  lib::web::set_memory_thresholds();
  // The allocator would otherwise make up to eight heaps per core, one for nearly every
  // thread, each keeping what its requests freed; one per core keeps the process small after
  // a busy spell without threads queueing for a heap.
  (void)::mallopt(M_ARENA_MAX, static_cast<int>(std::max(2u, std::thread::hardware_concurrency())));
  // The version probes run while everything else starts, the server's listening included:
  // a request that needs ffmpeg waits for their results.
  service::storage::StartProbes();
  pkgs::log::init();
  // Before any database opens: SQLite takes its process-wide settings only then.
  if (auto st = lib::sql::configure(); !st) fatal(st.error());
  global::init_tmdb_authorization();
  global::init_tmdb_bases();
  pkgs::tmdb_access::init(global::TMDB_ApiBase, global::TMDB_ImageBase);
  if (auto st = pkgs::hashid::init(); !st) fatal(st.error());
}

// The parts of the process, in the order they are made. Process-wide, by early_init, once
// and never ended (the process ends by _exit):
//   the start times and build constants (global)            — the version and status routes
//   libcurl's state, SQLite's settings                      — every client and database
//   the loggers (pkgs::log)                                 — everyone
//   the ffmpeg/ffprobe version probes (service::storage)    — the first request that needs ffmpeg
//   the TMDB access and its addresses (pkgs::tmdb_access)   — the catalogue searches
//   the short-id encoder (pkgs::hashid)                     — the API records' ids
// By the App, in this order, each installed where its users find it, ended in reverse:
//   the stop thread (production)                            — SIGTERM/SIGINT end the process
//   the background pool (lib::exec::Background)             — removals of session folders,
//                                                             subtitle extractions, key-frame
//                                                             reads of the transcoding starts
//   the sweeper of the keyed locks (pkgs::syncs::Locks), the first sweep now, and the
//   reaper of the transcoding sessions (service::ffmpeg::Contexts), the first one a period
//   from now; at stop, every session is closed and its run's thread joined first
//   the configuration (configs::AppConfig)                  — handlers, the indexer, the folders
//   the server's own folders (pkgs::file::SetServerFolders) — every path a library may name
//   the log files (production)                              — the loggers write there
//   the library database (gen::library_query's default)     — the data access objects, stores
//   the catalogue database (gen::catalogue_query's default) — the scrape service, search routes
//   the first-run data, the settings, the JWT codec and the two stores
//     (service::storage::MediaStore and UserStore)          — the guards and nearly every handler
//   the TMDB bearer token                                   — the TMDB access
//   the indexer (service::scrape::Install)                  — the library and option routes
//   the handlers' services (server::api::SetServices)       — the option and system routes
App::App() : App(Options{.log_files = global::IsProduction(), .stop_signals = true}) {}

App::App(Options o) : options_(o) {}

App::~App() { stop(); }

lib::Status App::start(const std::vector<std::string>& args) {
  if (options_.stop_signals) stop_thread_ = start_stop_thread();
  background_ = std::make_unique<lib::exec::Executor>(options_.background_threads, [](std::string_view what) {
    pkgs::log::SysLogger()->error("background job", {{"error", std::string(what)}});
  });
  lib::exec::Install(background_.get());
  lock_sweeper_ = pkgs::syncs::StartSweeper(pkgs::syncs::Locks(), options_.lock_sweep);
  session_reaper_ = service::ffmpeg::StartReaper(service::ffmpeg::Contexts(), options_.session_sweep);
  auto opened = configs::Open(args);
  configs::AppConfig = opened ? std::move(*opened) : configs::Config{};
  config_ = true;
  if (!opened) return lib::fail(opened.error());
  const configs::Config& cfg = configs::AppConfig;
  if (cfg.Rf) return removeTmp();
  // Both folders exist now. A library that links into them reaches nothing there.
  pkgs::file::SetServerFolders({cfg.Store.String(), cfg.Tmp.String()});
  folders_ = true;
  if (options_.log_files) TRY(pkgs::log::NewLoger(cfg.Tmp.Logs()));
  removeLeftovers(cfg);
  pkgs::log::Default()->info("DB");
  library_db_ = TRY(data::library_db::NewORM(cfg.Store.DB(), cfg.Dev));
  gen::library_query::SetDefault(library_db_);
  catalogue_db_ = TRY(data::catalogue_db::NewORM(cfg.Store.DB(), cfg.Dev));
  gen::catalogue_query::SetDefault(catalogue_db_);
  pkgs::log::Default()->info("初始化数据");
  TRY(initData());
  stores_ = true;
  TRY(service::storage::Init());
  TRY(initTmdb());
  // The indexing service reads the databases and the stores on a thread of its own.
  service::scrape::Hooks hooks;
  hooks.watch = cfg.Watch;
  indexer_ = std::make_shared<service::scrape::Indexer>(std::move(hooks));
  service::scrape::Install(indexer_);
  indexer_->Init();
  // The option and system handlers reach the indexer and the transcoding sessions here.
  server::api::SetServices({
      .SetEnable = [](bool on) { service::scrape::Default().SetEnable(on); },
      .IsRunning = [] { return service::scrape::Default().IsRunning(); },
      .Transcodes = [] { return service::ffmpeg::Contexts().Keys(); },
  });
  services_ = true;
  return {};
}

lib::Status App::serve() {
  std::string addr = configs::AppConfig.ServerAddr();
  pkgs::log::Default()->info("Server", {{"addr", addr}});
  return server::router::NewRouter(addr, false, configs::AppConfig.Dev);
}

void App::stop() {
  if (services_) server::api::SetServices({});
  services_ = false;
  if (indexer_) {
    service::scrape::Install(nullptr);
    // Stops its timer and worker and closes every library's watcher.
    indexer_.reset();
  }
  if (stores_) {
    service::storage::MediaStore = service::storage::NewMedia();
    service::storage::UserStore = service::storage::NewUser();
  }
  stores_ = false;
  if (catalogue_db_) gen::catalogue_query::SetDefault(nullptr);
  catalogue_db_.reset();
  if (library_db_) gen::library_query::SetDefault(nullptr);
  library_db_.reset();
  if (folders_) pkgs::file::SetServerFolders({});
  folders_ = false;
  if (config_) configs::AppConfig = configs::Config{};
  config_ = false;
  if (session_reaper_.joinable()) {
    session_reaper_ = {};  // stopped and joined
    // The sessions end with the reaper that would have forgotten them.
    end_sessions();
  }
  lock_sweeper_ = {};
  if (background_) {
    background_->stop();
    lib::exec::Install(nullptr);
    background_.reset();
  }
  // The threads that ended on their own and wait to be joined.
  lib::exec::JoinEnded();
  stop_thread_ = {};
}

lib::Status runApp(App& app, const std::vector<std::string>& args) {
  TRY(app.start(args));
  if (configs::AppConfig.Rf) return {};
  return app.serve();
}

lib::Status removeTmp() {
  const configs::Config& cfg = configs::AppConfig;
  const std::string db = lib::text::Join(cfg.Store.DB(), "products.db");
  TRY(pkgs::file::Remove(db));
  // The write-ahead log of the file just removed would otherwise be read into the next
  // file of that name.
  for (const char* suffix : {"-wal", "-shm"}) {
    if (::unlink((db + suffix).c_str()) != 0 && errno != ENOENT) {
      return lib::fail(lib::sys_error("remove", db + suffix, errno));
    }
  }
  TRY(pkgs::file::RemoveAll(cfg.Tmp.Cover()));
  return {};
}

void end_process() {
  service::storage::WaitProbes();
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace app
