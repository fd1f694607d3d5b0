// Index runs, the timer, the queue of index work, the registry of library units and the
// service's start.
#include "service/scrape/indexer.hpp"

#include <exception>

#include "configs/configs.hpp"
#include "pkgs/file/file.hpp"
#include "pkgs/tmdb_access/tmdb_access.hpp"
#include "service/dao/options.hpp"
#include "service/storage/stores.hpp"

namespace service::scrape {

using pkgs::log::bad;

namespace {

// Runs f, reporting an escaping exception on the system log: every thread entry of the
// service goes through here, so a bug ends one task and never the process.
template <class F>
void guarded(const std::shared_ptr<pkgs::log::Logger>& sys, std::string_view where, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    sys->error(where, {bad(std::string_view(e.what()))});
  } catch (...) {
    sys->error(where, {bad(std::string_view("unknown exception"))});
  }
}

// A failure of a TMDB call, in the words of the TMDB client.
bool tmdb_failure(std::string_view line) {
  return line.starts_with("code: ") || line.starts_with("Get \"") || line.starts_with("[") ||
         line.starts_with("couldn't decode") || line.starts_with("could not ") ||
         line == "search tv is resp is null";
}

// What the administrator reads of a run's failure: what went wrong and what to do, the
// details being in the system log.
std::string failure_text(const lib::Error& e) {
  if (e.is(lib::ErrKind::Disabled) && e.msg == kEnableIsFalse)
    return "未启用媒体元数据功能，本次索引没有进行：请在 设置 / 媒体元数据 中启用后再开始索引。";
  size_t tmdb = 0, missing = 0, other = 0;
  std::string folder;
  std::string_view rest = e.msg;
  while (true) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    if (line.starts_with("path ") && line.ends_with(" no dir")) {
      if (missing++ == 0) folder = std::string(line.substr(5, line.size() - 12));
    } else if (tmdb_failure(line)) {
      ++tmdb;
    } else {
      ++other;
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  std::string out;
  if (tmdb > 0 && !pkgs::tmdb_access::Tmdb.HasAuthorization()) {
    out += "未设置 TMDB 授权：有 " + std::to_string(tmdb) +
           " 项需要从 TMDB 获取信息，没能索引。请在 设置 / 媒体元数据 中填写 TMDB 授权，然后重新索引。";
  } else {
    other += tmdb;
  }
  if (missing > 0)
    out += "有 " + std::to_string(missing) + " 个媒体库的文件夹不存在（" + folder +
           (missing > 1 ? " 等" : "") + "）：请检查文件夹是否还在、磁盘是否已挂载。";
  if (other > 0)
    out += "有 " + std::to_string(other) + " 项没能完成（详情见系统日志），下次索引会再试；若一直失败，请检查网络和 TMDB 授权。";
  return out;
}

}  // namespace

bool IsIndexed(std::string_view type) { return type == "movie" || type == "tv"; }

Indexer::Indexer(Hooks hooks) : hooks_(std::move(hooks)) {
  if (!hooks_.meta) hooks_.meta = [] { return dao::QueryOptionMeta(); };
  if (!hooks_.libraries) hooks_.libraries = [] { return storage::MediaStore->Values(); };
}

Indexer::~Indexer() {
  {
    // What is still queued is dropped; a run in progress ends first.
    std::lock_guard lk(queue_mu_);
    stopping_ = true;
  }
  timer_.request_stop();
  worker_.request_stop();
  sleep_cv_.notify_all();
  queue_cv_.notify_all();
  if (timer_.joinable()) timer_.join();
  if (worker_.joinable()) worker_.join();
  std::map<int64_t, std::shared_ptr<Unit>> units;
  {
    std::lock_guard lk(registry_mx_);
    units.swap(units_);
  }
  for (auto& [id, u] : units) {
    lib::ignore_failure(close(*u), "the indexer stops: the library's watcher is let go however it closed",
                        pkgs::log::WarnIgnored);
  }
}

std::shared_ptr<pkgs::log::Logger> Indexer::sys() const {
  return hooks_.sys ? hooks_.sys() : pkgs::log::SysLogger();
}
std::shared_ptr<pkgs::log::Logger> Indexer::app() const {
  return hooks_.app ? hooks_.app() : pkgs::log::AppLogger();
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
  std::vector<data::library_db::Media> libs;
  for (auto& m : hooks_.libraries()) {
    if (IsIndexed(m.Type)) libs.push_back(std::move(m));
  }
  if (auto st = AddWatch(libs); !st) sys()->warn("AddWatch", {bad(st.error())});
  if (!sleep(hooks_.first_delay, stop)) return;
  for (;;) {
    // The timed run waits its turn in the queue; the period counts from its end.
    {
      std::unique_lock lk(queue_mu_);
      if (stopping_) return;
      ensure_worker();
      timed_ = true;
      run_queued_ = true;
      const uint64_t ticket = timed_done_ + 1;
      queue_cv_.notify_all();
      if (!queue_cv_.wait(lk, stop, [&] { return timed_done_ >= ticket; })) return;
    }
    if (!sleep(hooks_.period, stop)) return;
  }
}

// ---------------------------------------------------------------- the queue

void Indexer::ensure_worker() {
  if (worker_.joinable() || stopping_) return;
  worker_ = std::jthread([this](std::stop_token stop) { guarded(sys(), "scrape.worker", [&] { work(stop); }); });
}

void Indexer::StartManualRunning(std::vector<int64_t> ids) {
  std::lock_guard lk(queue_mu_);
  if (stopping_) return;
  ensure_worker();
  if (!manual_) {
    manual_ = std::move(ids);
  } else if (manual_->empty() || ids.empty()) {
    manual_->clear();
  } else {
    for (int64_t id : ids)
      if (std::find(manual_->begin(), manual_->end(), id) == manual_->end()) manual_->push_back(id);
  }
  run_queued_ = true;
  queue_cv_.notify_all();
}

void Indexer::enqueue_event(Event e) {
  std::lock_guard lk(queue_mu_);
  if (stopping_) return;
  ensure_worker();
  if (overflowed_.contains(e.library)) return;
  if (events_.size() >= hooks_.max_events) {
    // Too much at once (a whole disk copied in): the library is walked instead, which finds
    // the same and more.
    const int64_t id = e.library;
    std::erase_if(events_, [&](const Event& x) { return x.library == id; });
    overflowed_.insert(id);
  } else {
    events_.push_back(std::move(e));
  }
  queue_cv_.notify_all();
}

Indexer::Queued Indexer::Queue() const {
  std::lock_guard lk(queue_mu_);
  return {events_.size(), overflowed_.size(), manual_.has_value() || timed_};
}

std::string Indexer::LastError() const {
  std::lock_guard lk(queue_mu_);
  return last_error_;
}

void Indexer::finished(const lib::Status& st) {
  std::lock_guard lk(queue_mu_);
  last_error_ = st ? std::string() : failure_text(st.error());
}

void Indexer::work(std::stop_token stop) {
  std::unique_lock lk(queue_mu_);
  for (;;) {
    const bool any = queue_cv_.wait(lk, stop, [&] {
      return !events_.empty() || !overflowed_.empty() || manual_.has_value() || timed_;
    });
    if (!any) return;
    if (!events_.empty() || !overflowed_.empty()) {
      // A burst (files copied in) is taken as one batch.
      if (hooks_.batch_delay.count() > 0) {
        queue_cv_.wait_for(lk, stop, hooks_.batch_delay, [] { return false; });
        if (stop.stop_requested()) return;
      }
      std::vector<Event> batch = std::exchange(events_, {});
      std::set<int64_t> walks = std::exchange(overflowed_, {});
      lk.unlock();
      guarded(sys(), "watch", [&] { handle_events(std::move(batch)); });
      if (!walks.empty()) {
        guarded(sys(), "watch", [&] {
          auto st = handleRunning(std::vector<int64_t>(walks.begin(), walks.end()));
          if (!st && !st.error().is(lib::ErrKind::Running)) sys()->error("watch", {bad(st.error())});
        });
      }
      lk.lock();
      continue;
    }
    if (timed_) {
      timed_ = false;
      lk.unlock();
      guarded(sys(), "AutoRunning", [&] {
        // A timed run refused (indexing is off) is silent here too.
        auto st = AutoRunning();
        if (st || !(st.error().is(lib::ErrKind::Running) || st.error().is(lib::ErrKind::Disabled))) finished(st);
      });
      lk.lock();
      ++timed_done_;
    } else {
      std::vector<int64_t> ids = std::move(*manual_);
      manual_.reset();
      lk.unlock();
      guarded(sys(), "ManualRunning", [&] { finished(ManualRunning(ids)); });
      lk.lock();
    }
    run_queued_ = manual_.has_value() || timed_;
    queue_cv_.notify_all();
  }
}

// ---------------------------------------------------------------- runs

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

lib::Status Indexer::runWatch(const std::vector<int64_t>& ids) {
  // The units are picked under the registry lock and walked without it: a library may be
  // registered meanwhile, and one closed meanwhile is passed over.
  std::vector<std::shared_ptr<Unit>> picked;
  {
    std::lock_guard lk(registry_mx_);
    if (ids.empty()) {
      for (auto& [id, u] : units_) picked.push_back(u);
    } else {
      for (int64_t id : ids) {
        auto it = units_.find(id);
        if (it != units_.end()) picked.push_back(it->second);
      }
    }
  }
  std::vector<lib::Error> errs;
  for (auto& u : picked) {
    if (hooks_.run_delay.count() > 0) std::this_thread::sleep_for(hooks_.run_delay);
    if (auto st = search(*u); !st) errs.push_back(st.error());
  }
  if (auto e = lib::join_errors(errs)) return lib::fail(std::move(*e));
  return {};
}

lib::Status Indexer::search(Unit& u) {
  std::unique_lock lk(u.mx);
  if (u.closed) return {};
  if (!Enable()) return lib::fail(std::string(kEnableIsFalse), lib::ErrKind::Disabled);
  if (!pkgs::file::IsDir(u.data->Path)) return lib::fail("path " + u.data->Path + " no dir");
  // A folder that was missing when the library was registered is watched once it is there.
  if (Watch()) {
    bool watching;
    {
      std::lock_guard wl(u.watch_mu);
      watching = u.watch != nullptr;
    }
    if (!watching) {
      if (auto st = handleWatch(u.shared_from_this()); !st) sys()->warn("handleWatch", {bad(st.error())});
    }
  }
  if (u.data->Type == "tv") return hooks_.entries.readTv(*u.data);
  if (u.data->Type == "movie") return hooks_.entries.readMovie(*u.data);
  return {};
}

// ---------------------------------------------------------------- the registry

std::shared_ptr<Indexer::Unit> Indexer::unit(int64_t id) {
  // Never under a library's lock: the registry comes first.
  std::lock_guard lk(registry_mx_);
  auto it = units_.find(id);
  return it == units_.end() ? nullptr : it->second;
}

lib::Status Indexer::AddWatch(const std::vector<data::library_db::Media>& libs) {
  std::lock_guard lk(registry_mx_);
  std::vector<lib::Error> errs;
  for (const auto& lib : libs) {
    if (units_.contains(lib.ID)) continue;
    auto u = newUnit(lib);
    if (!u) {
      errs.push_back(u.error());
      continue;
    }
    units_[lib.ID] = *u;
    if (!pkgs::file::IsDir(lib.Path)) errs.push_back(lib::Error("path " + lib.Path + " no dir"));
  }
  if (auto e = lib::join_errors(errs)) return lib::fail(std::move(*e));
  return {};
}

lib::Status Indexer::RemoveWatch(const std::vector<int64_t>& ids) {
  std::vector<std::shared_ptr<Unit>> gone;
  {
    std::lock_guard lk(registry_mx_);
    for (int64_t id : ids) {
      auto it = units_.find(id);
      if (it == units_.end()) continue;
      gone.push_back(it->second);
      units_.erase(it);
    }
  }
  // Closed outside the registry lock: a walk of the library may hold its lock.
  std::vector<lib::Error> errs;
  for (auto& u : gone)
    if (auto st = close(*u); !st) errs.push_back(st.error());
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
    std::lock_guard wl(u.watch_mu);
    w = std::move(u.watch);
  }
  // Joins the watcher's thread; its callbacks take no lock that is held here.
  if (w) return w->Close();
  return {};
}

namespace {

std::mutex installed_mu;
std::shared_ptr<Indexer>& installed() {
  static auto* ix = new std::shared_ptr<Indexer>();
  return *ix;
}

}  // namespace

void Install(std::shared_ptr<Indexer> ix) {
  std::lock_guard lock(installed_mu);
  installed() = std::move(ix);
}

Indexer& Default() {
  {
    std::lock_guard lock(installed_mu);
    if (const auto& ix = installed()) return *ix;
  }
  static auto* indexer = [] {
    Hooks h;
    h.watch = configs::AppConfig.Watch;
    return new std::shared_ptr<Indexer>(std::make_shared<Indexer>(std::move(h)));
  }();
  return **indexer;
}

}  // namespace service::scrape
