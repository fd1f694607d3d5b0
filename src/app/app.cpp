#include "app/app.hpp"

#include <malloc.h>
#include <pthread.h>
#include <string.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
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

// A stop signal ends the process in order, whatever it is doing: the children still running
// (ffmpeg's HLS runs above all) are killed and reaped, then the process ends with status 0.
// The signals are blocked in every thread (threads made later inherit the mask) and taken
// here alone, so no handler runs inside a thread's work.
void start_stop_thread() {
  std::thread([] {
    const sigset_t set = stop_signals();
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {
    }
    const char* abbrev = ::sigabbrev_np(sig);
    const auto log = pkgs::log::Default();
    log->info("stop", {{"signal", std::string("SIG") + (abbrev != nullptr ? abbrev : "?")}});
    if (!lib::proc::end_children(std::chrono::seconds(10))) {
      pkgs::log::SysLogger()->warn("children still running at the end");
    }
    log->info("end");
    end_process();
  }).detach();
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
  // The hourly sweeps of the keyed locks (the first one now) and of the transcoding
  // sessions (the first one an hour from now).
  pkgs::syncs::init();
  service::ffmpeg::init_reaper();
  start_stop_thread();
}

lib::Status runApp(const std::vector<std::string>& args) {
  auto opened = configs::Open(args);
  configs::AppConfig = opened ? std::move(*opened) : configs::Config{};
  if (!opened) return lib::fail(opened.error());
  const configs::Config& cfg = configs::AppConfig;
  if (cfg.Rf) return removeTmp();
  // Both folders exist now. A library that links into them reaches nothing there.
  pkgs::file::SetServerFolders({cfg.Store.String(), cfg.Tmp.String()});
  if (global::IsProduction()) TRY(pkgs::log::NewLoger(cfg.Tmp.Logs()));
  removeLeftovers(cfg);
  pkgs::log::Default()->info("DB");
  auto library_db = TRY(data::library_db::NewORM(cfg.Store.DB(), cfg.Dev));
  gen::library_query::SetDefault(library_db);
  auto metadata_db = TRY(data::catalogue_db::NewORM(cfg.Store.DB(), cfg.Dev));
  gen::catalogue_query::SetDefault(metadata_db);
  pkgs::log::Default()->info("初始化数据");
  TRY(initData());
  TRY(service::storage::Init());
  TRY(initTmdb());
  // The indexing service reads the databases and the stores on a thread of its own.
  service::scrape::Init();
  // The option and system handlers reach the indexer and the transcoding sessions here.
  server::api::SetServices({
      .SetEnable = [](bool on) { service::scrape::Default().SetEnable(on); },
      .IsRunning = [] { return service::scrape::Default().IsRunning(); },
      .Transcodes = [] { return service::ffmpeg::Contexts().Keys(); },
  });
  std::string addr = cfg.ServerAddr();
  pkgs::log::Default()->info("Server", {{"addr", addr}});
  return server::router::NewRouter(addr, false, cfg.Dev);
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
