// A library unit's folder watching: the watcher's thread keeps the watch list and queues
// each event; the worker turns a batch of them into catalogue changes under the library's
// lock.
#include <memory>
#include <unordered_map>

#include "lib/text/path.hpp"
#include "pkgs/file/file.hpp"
#include "service/scrape/filter.hpp"
#include "service/scrape/catalogue_keys.hpp"
#include "service/scrape/indexer.hpp"

namespace service::scrape {

using pkgs::log::bad;

namespace {

// Watches a path; a refusal (the platform's watch limit, say) is a line on the log, and the
// next run still finds what the watch would have reported.
void add(lib::watch::Watcher& w, const std::string& path, const std::shared_ptr<pkgs::log::Logger>& sys) {
  if (auto st = w.Add(path); !st) sys->warn("watch", {{"path", path}, bad(st.error())});
}

}  // namespace

lib::Result<std::shared_ptr<Indexer::Unit>> Indexer::newUnit(const data::library_db::Media& lib) {
  auto u = std::make_shared<Unit>();
  u->data = std::make_shared<const data::library_db::Media>(lib);
  u->root = lib::text::Abs(lib.Path).value_or(lib::text::Clean(lib.Path));
  if (Watch() && !IsIndexed(lib.Type)) return lib::fail("not found watch");
  // A missing folder is watched by the first run that finds it.
  if (!pkgs::file::IsDir(lib.Path)) return u;
  if (auto st = handleWatch(u); !st) {
    lib::ignore_failure(close(*u), "nothing is watched yet: closing cannot fail in a way worth telling");
    return lib::fail(st.error());
  }
  return u;
}

lib::Status Indexer::handleWatch(const std::shared_ptr<Unit>& u) {
  if (!Watch()) return {};
  const std::string& type = u->data->Type;
  if (!IsIndexed(type)) return lib::fail("not found watch");
  // The callbacks hold the unit weakly: the unit owns the watcher, which owns them.
  std::weak_ptr<Unit> weak = u;
  auto created = lib::watch::NewWatcher([this, weak](const std::string& path) { watched(weak, true, path); },
                                        [this, weak](const std::string& path) { watched(weak, false, path); },
                                        [this, weak](const lib::Error& e) { watch_failed(weak, e); });
  if (!created) return lib::fail(created.error());
  const bool tv = type == "tv";
  std::lock_guard lk(u->watch_mu);
  if (u->watch) {
    // Another run set it up first.
    lib::ignore_failure((*created)->Close(), "a watcher that watches nothing yet");
    return {};
  }
  u->watch = *created;
  auto& w = *u->watch;
  add(w, u->data->Path, sys());
  auto dirs = pkgs::file::ReadDir(u->data->Path);
  if (!dirs) return {};
  for (const auto& d : *dirs) {
    add(w, d.AbsPATH, sys());
    if (!tv) {
      u->folders.insert(d.AbsPATH);
      continue;
    }
    if (auto seasons = pkgs::file::ReadDir(d.AbsPATH)) {
      for (const auto& s : *seasons) {
        if (IsSeasonName(s.Name())) add(w, s.AbsPATH, sys());
      }
    }
  }
  return {};
}

void Indexer::watched(const std::weak_ptr<Unit>& weak, bool created, const std::string& path) {
  auto u = weak.lock();
  if (!u) return;
  const bool tv = u->data->Type == "tv";
  Event e{u->data->ID, created, false, path};
  {
    // The watch list is kept here, at once, so that what is copied into a new folder is seen
    // while the worker is still busy.
    std::lock_guard wl(u->watch_mu);
    lib::watch::Watcher* w = u->watch.get();
    if (created) {
      if (w != nullptr && Enable() && pkgs::file::IsDir(path)) {
        if (!tv) {
          // Runs index the library folder and the folders directly inside it, nothing deeper.
          if (lib::text::Dir(path) == u->root) {
            add(*w, path, sys());
            u->folders.insert(path);
          }
        } else {
          const std::string kind = IsPathType(u->data->Path, path);
          if (kind == "tv") {
            add(*w, path, sys());
            if (auto seasons = pkgs::file::ReadDir(path)) {
              for (const auto& s : *seasons) {
                if (IsSeasonName(s.Name())) add(*w, s.AbsPATH, sys());
              }
            }
          } else if (kind == "season" && RemoveSeasonName(lib::text::Base(path))) {
            add(*w, path, sys());
          }
        }
      }
    } else {
      e.folder = u->folders.erase(path) > 0;
      // Most removed paths were never watched themselves (files, or folders whose watch the
      // kernel already dropped): that refusal means nothing.
      if (w != nullptr) lib::ignore_failure(w->Remove(path), "most removed paths were never watched");
    }
  }
  enqueue_event(std::move(e));
}

void Indexer::watch_failed(const std::weak_ptr<Unit>& weak, const lib::Error& e) {
  sys()->warn("Cover watch is error:", {bad(e)});
  if (e.msg != lib::watch::kOverflow) return;
  // Events were lost: a walk of the library finds what they said.
  if (auto u = weak.lock()) {
    std::lock_guard lk(queue_mu_);
    if (stopping_) return;
    ensure_worker();
    overflowed_.insert(u->data->ID);
    queue_cv_.notify_all();
  }
}

void Indexer::logged(std::string_view what, const std::string& path, const lib::Status& st) const {
  if (!st) sys()->warn(what, {{"path", path}, bad(st.error())});
}

void Indexer::handle_events(std::vector<Event> batch) {
  // By library, each in the order of its events; an event repeated with nothing opposite in
  // between (a file reported by itself and by its folder) is taken once.
  std::vector<int64_t> order;
  std::unordered_map<int64_t, std::vector<Event>> by_library;
  for (auto& e : batch) {
    auto& list = by_library[e.library];
    if (list.empty()) order.push_back(e.library);
    list.push_back(std::move(e));
  }
  for (int64_t id : order) {
    auto u = unit(id);
    if (!u) continue;
    std::lock_guard lk(u->mx);
    if (u->closed) continue;
    std::unordered_map<std::string, bool> last;  // path -> created, of the last event taken
    for (const auto& e : by_library[id]) {
      if (auto it = last.find(e.path); it != last.end() && it->second == e.created) continue;
      last[e.path] = e.created;
      const bool tv = u->data->Type == "tv";
      if (e.created) {
        tv ? watchTvCreate(*u, e.path) : watchMovieCreate(*u, e.path);
      } else {
        tv ? watchTvRemove(*u, e.path) : watchMovieRemove(*u, e.path, e.folder);
      }
    }
  }
}

void Indexer::watchMovieCreate(Unit& u, const std::string& path) {
  if (!Enable()) return;
  if (pkgs::file::IsDir(path)) {
    if (lib::text::Dir(path) != u.root) return;
    // A folder moved in whole reports nothing of its videos, and one made in it before the
    // watch was added was not seen either: what is already there is looked up now. A video
    // also reported by the watch is looked up twice; the second lookup finds it known.
    if (auto videos = pkgs::file::ReadVideo(path)) {
      for (const auto& v : *videos) logged("searchMovie", v.AbsPATH, hooks_.entries.searchMovie(u.data->ID, v.AbsPATH));
    }
    return;
  }
  if (pkgs::file::IsVideo(path)) logged("searchMovie", path, hooks_.entries.searchMovie(u.data->ID, path));
}

void Indexer::watchMovieRemove(Unit& u, const std::string& path, bool folder) {
  if (pkgs::file::IsVideo(path) && !folder) {
    logged("Delete", path, hooks_.entries.Delete(genMovieGV(u.data->ID, path)));
    return;
  }
  // A folder that went (deleted, renamed or moved out) takes its movies with it; the
  // folder's new name, if any, reports itself as a creation.
  if (folder || (lib::text::Dir(path) == u.root && !pkgs::file::IsDir(path)))
    logged("DeleteMoviesIn", path, hooks_.entries.DeleteMoviesIn(u.data->ID, path));
}

void Indexer::watchTvCreate(Unit& u, const std::string& path) {
  if (!Enable()) return;
  const std::string kind = IsPathType(u.data->Path, path);
  if (kind == "tv" && pkgs::file::IsDir(path)) {
    logged("searchTv", path, hooks_.entries.searchTv(u.data->ID, path));
    return;
  }
  if (kind == "season" && pkgs::file::IsDir(path)) {
    auto n = RemoveSeasonName(lib::text::Base(path));
    if (!n) return;
    auto st = hooks_.entries.searchTvSeasonNumber(u.data->ID, lib::text::Dir(path), path, *n);
    if (!st) {
      // A season the catalogue cannot place (its show is not in it) is not watched.
      logged("searchTvSeasonNumber", path, st);
      std::lock_guard wl(u.watch_mu);
      if (u.watch) lib::ignore_failure(u.watch->Remove(path), "best effort: the season folder may already be gone");
    }
    return;
  }
  if (kind == "episode" && pkgs::file::IsVideo(path)) {
    auto n = RemoveEpisodeName(pkgs::file::RemoveExt(lib::text::Base(path)));
    if (!n) return;
    auto st = hooks_.entries.searchTvEpisodeNumber(u.data->ID, lib::text::Dir(path), path, *n);
    if (!st) return logged("searchTvEpisodeNumber", path, st);
    std::lock_guard wl(u.watch_mu);
    if (u.watch) add(*u.watch, path, sys());
  }
}

void Indexer::watchTvRemove(Unit& u, const std::string& path) {
  const std::string kind = IsPathType(u.data->Path, path);
  // A show or season that goes takes its children with it, so one that comes back is
  // indexed whole.
  if (kind == "tv") {
    logged("DeleteWithChildren", path, hooks_.entries.DeleteWithChildren(genTvGV(u.data->ID, path)));
  } else if (kind == "season") {
    logged("DeleteWithChildren", path, hooks_.entries.DeleteWithChildren(genSeasonGV(u.data->ID, path)));
  } else if (kind == "episode") {
    logged("Delete", path, hooks_.entries.Delete(genEpisodeGV(u.data->ID, path)));
  }
}

}  // namespace service::scrape
