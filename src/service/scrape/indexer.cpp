// Index runs, the timer, the registry of library units and the service's start.
#include "service/scrape/indexer.hpp"

#include <exception>

#include "configs/configs.hpp"
#include "service/dao/options.hpp"
#include "service/storage/stores.hpp"

namespace service::scrape {

using pkgs::loger::bad;

namespace {

// Runs f, reporting an escaping exception on the system log: every thread entry of the
// service goes through here, so a bug ends one task and never the process.
template <class F>
void guarded(const std::shared_ptr<pkgs::loger::Logger>& sys, std::string_view where, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    sys->error(where, {bad(std::string_view(e.what()))});
  } catch (...) {
    sys->error(where, {bad(std::string_view("unknown exception"))});
  }
}

}  // namespace

Indexer::Indexer(Hooks hooks) : hooks_(std::move(hooks)) {
  if (!hooks_.meta) hooks_.meta = [] { return dao::QueryOptionMeta(); };
  if (!hooks_.libraries) hooks_.libraries = [] { return storage::MediaStore->Values(); };
}

Indexer::~Indexer() {
  timer_.request_stop();
  sleep_cv_.notify_all();
  if (timer_.joinable()) timer_.join();
  std::map<int64_t, std::shared_ptr<Unit>> units;
  {
    std::lock_guard lk(registry_mx_);
    units.swap(units_);
  }
  for (auto& [id, u] : units) (void)close(*u);
}

std::shared_ptr<pkgs::loger::Logger> Indexer::sys() const {
  return hooks_.sys ? hooks_.sys() : pkgs::loger::SysLogger();
}
std::shared_ptr<pkgs::loger::Logger> Indexer::app() const {
  return hooks_.app ? hooks_.app() : pkgs::loger::AppLogger();
}

bool Indexer::sleep(std::chrono::seconds d, std::stop_token stop) {
  if (hooks_.sleeper) return hooks_.sleeper(d, stop);
  std::unique_lock lk(sleep_mu_);
  sleep_cv_.wait_for(lk, stop, d, [] { return false; });
  return !stop.stop_requested();
}

void Indexer::Init() {
  std::call_once(init_once_, [this] {
    timer_ = std::jthread([this](std::stop_token stop) { guarded(sys(), "scrape.Init", [&] { body(stop); }); });
  });
}

void Indexer::body(std::stop_token stop) {
  auto meta = hooks_.meta();
  SetEnable(meta ? meta->enable : false);
  std::vector<data::tb::Media> libs;
  for (auto& m : hooks_.libraries()) {
    if (m.Type == "movie" || m.Type == "tv") libs.push_back(std::move(m));
  }
  (void)AddWatch(libs);
  if (!sleep(hooks_.first_delay, stop)) return;
  for (;;) {
    guarded(sys(), "AutoRunning", [&] { (void)AutoRunning(); });
    if (!sleep(hooks_.period, stop)) return;
  }
}

lib::Status Indexer::handleRunning(const std::vector<int64_t>& ids) {
  if (running_.load()) return lib::fail(std::string(kIsRunning), lib::ErrKind::Running);
  std::lock_guard run(run_mx_);
  running_.store(true);
  // Declared after the lock: the flag is cleared before the lock is released, on every way
  // out.
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag.store(false); }
  } clear{running_};
  if (!Enable()) return lib::fail(std::string(kEnableIsFalse), lib::ErrKind::Disabled);
  return runWatch(ids);
}

lib::Status Indexer::AutoRunning() {
  auto st = handleRunning({});
  if (st) {
    app()->info("自动索引媒体库");
    return st;
  }
  // Only a refusal of the run itself is silent; a walk's errors come joined, whatever
  // their members are.
  if (st.error().is(lib::ErrKind::Running) || st.error().is(lib::ErrKind::Disabled)) return st;
  sys()->error("AutoRunning", {bad(st.error())});
  app()->error("自动索引媒体库");
  return st;
}

lib::Status Indexer::ManualRunning(const std::vector<int64_t>& ids) {
  auto st = handleRunning(ids);
  if (!st) {
    sys()->error("ManualRunning", {bad(st.error())});
    app()->error("手动索引媒体库");
    return st;
  }
  app()->info("手动索引媒体库");
  return st;
}

void Indexer::StartManualRunning(std::vector<int64_t> ids) {
  std::thread([self = shared_from_this(), ids = std::move(ids)] {
    guarded(self->sys(), "ManualRunning", [&] { (void)self->ManualRunning(ids); });
  }).detach();
}

lib::Status Indexer::runWatch(const std::vector<int64_t>& ids) {
  std::lock_guard lk(registry_mx_);
  std::vector<lib::Error> errs;
  auto walk = [&](Unit& u) {
    if (auto st = search(u); !st) errs.push_back(st.error());
  };
  if (ids.empty()) {
    for (auto& [id, u] : units_) walk(*u);
  } else {
    for (int64_t id : ids) {
      auto it = units_.find(id);
      if (it != units_.end()) walk(*it->second);
    }
  }
  if (auto e = lib::join_errors(errs)) return lib::fail(std::move(*e));
  return {};
}

lib::Status Indexer::search(Unit& u) {
  std::lock_guard lk(u.mx);
  if (!Enable()) return lib::fail(std::string(kEnableIsFalse), lib::ErrKind::Disabled);
  if (u.data->Type == "tv") return hooks_.entries.readTv(*u.data);
  if (u.data->Type == "movie") return hooks_.entries.readMovie(*u.data);
  return {};
}

lib::Status Indexer::AddWatch(const std::vector<data::tb::Media>& libs) {
  std::lock_guard lk(registry_mx_);
  std::vector<lib::Error> errs;
  for (const auto& lib : libs) {
    if (units_.contains(lib.ID)) continue;
    auto u = newUnit(lib);
    if (!u) {
      errs.push_back(u.error());
      continue;
    }
    units_[lib.ID] = std::move(*u);
  }
  if (auto e = lib::join_errors(errs)) return lib::fail(std::move(*e));
  return {};
}

void Indexer::StartAddWatch(data::tb::Media lib) {
  std::thread([self = shared_from_this(), lib = std::move(lib)] {
    guarded(self->sys(), "AddWatch", [&] { (void)self->AddWatch({lib}); });
  }).detach();
}

lib::Status Indexer::RemoveWatch(const std::vector<int64_t>& ids) {
  std::lock_guard lk(registry_mx_);
  std::vector<lib::Error> errs;
  for (int64_t id : ids) {
    auto it = units_.find(id);
    if (it == units_.end()) continue;
    // Safe under the registry lock: callbacks never take it.
    if (auto st = close(*it->second); !st) errs.push_back(st.error());
    units_.erase(it);
  }
  if (auto e = lib::join_errors(errs)) return lib::fail(std::move(*e));
  return {};
}

std::vector<int64_t> Indexer::Registered() {
  std::lock_guard lk(registry_mx_);
  std::vector<int64_t> ids;
  for (const auto& [id, u] : units_) ids.push_back(id);
  return ids;
}

lib::Status Indexer::close(Unit& u) {
  std::shared_ptr<lib::watch::Watcher> w;
  {
    std::lock_guard lk(u.mx);
    u.closed = true;
    w = std::move(u.watch);
  }
  // Joins the watcher's thread, whose callback may have been waiting for the library lock
  // just released: it sees the unit closed and returns.
  if (w) return w->Close();
  return {};
}

Indexer& Default() {
  static auto* indexer = [] {
    Hooks h;
    h.watch = configs::AppConfig.Watch;
    return new std::shared_ptr<Indexer>(std::make_shared<Indexer>(std::move(h)));
  }();
  return **indexer;
}

void Init() { Default().Init(); }

}  // namespace service::scrape
