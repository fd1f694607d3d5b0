// A library unit's folder watching and its callbacks.
#include <memory>

#include "lib/text/path.hpp"
#include "pkgs/file/file.hpp"
#include "service/scrape/filter.hpp"
#include "service/scrape/gv.hpp"
#include "service/scrape/indexer.hpp"

namespace service::scrape {

using pkgs::loger::bad;

lib::Result<std::shared_ptr<Indexer::Unit>> Indexer::newUnit(const data::tb::Media& lib) {
  auto u = std::make_shared<Unit>();
  u->data = std::make_shared<const data::tb::Media>(lib);
  u->root = lib::text::Abs(lib.Path).value_or(lib::text::Clean(lib.Path));
  if (!pkgs::file::IsDir(lib.Path)) return lib::fail("path " + lib.Path + " no dir");
  if (auto st = handleWatch(u); !st) {
    (void)close(*u);
    return lib::fail(st.error());
  }
  return u;
}

lib::Status Indexer::handleWatch(const std::shared_ptr<Unit>& u) {
  if (!Watch()) return {};
  const std::string& type = u->data->Type;
  if (type != "tv" && type != "movie") return lib::fail("not found watch");
  // The callbacks hold the unit weakly: the unit owns the watcher, which owns them.
  std::weak_ptr<Unit> weak = u;
  auto on = [this, weak](void (Indexer::*fn)(Unit&, const std::string&)) {
    return [this, weak, fn](const std::string& path) {
      if (auto unit = weak.lock()) (this->*fn)(*unit, path);
    };
  };
  const bool tv = type == "tv";
  auto created = lib::watch::NewWatcher(
      on(tv ? &Indexer::watchTvCreate : &Indexer::watchMovieCreate),
      on(tv ? &Indexer::watchTvRemove : &Indexer::watchMovieRemove),
      [this](const lib::Error& e) { sys()->warn("Cover watch is error:", {bad(e)}); });
  if (!created) return lib::fail(created.error());
  // Under the library lock, so that a callback sees the unit whole.
  std::lock_guard lk(u->mx);
  u->watch = *created;
  auto& w = *u->watch;
  (void)w.Add(u->data->Path);
  auto dirs = pkgs::file::ReadDir(u->data->Path);
  if (!dirs) return {};
  for (const auto& d : *dirs) {
    (void)w.Add(d.AbsPATH);
    if (!tv) continue;
    if (auto seasons = pkgs::file::ReadDir(d.AbsPATH)) {
      for (const auto& s : *seasons) {
        if (IsSeasonName(s.Name())) (void)w.Add(s.AbsPATH);
      }
    }
  }
  return {};
}

void Indexer::watchMovieCreate(Unit& u, const std::string& path) {
  std::lock_guard lk(u.mx);
  if (u.closed || !Enable()) return;
  if (pkgs::file::IsDir(path)) {
    // Runs index the library folder and the folders directly inside it, nothing deeper.
    if (lib::text::Dir(path) != u.root || !u.watch) return;
    (void)u.watch->Add(path);
    // A folder moved in whole reports nothing of its videos, and one made in it before the
    // watch was added was not seen either: what is already there is looked up now. A video
    // also reported by the watch is looked up twice; the second lookup finds it known.
    if (auto videos = pkgs::file::ReadVideo(path)) {
      for (const auto& v : *videos) (void)hooks_.entries.searchMovie(u.data->ID, v.AbsPATH);
    }
    return;
  }
  if (pkgs::file::IsVideo(path)) (void)hooks_.entries.searchMovie(u.data->ID, path);
}

void Indexer::watchMovieRemove(Unit& u, const std::string& path) {
  std::lock_guard lk(u.mx);
  if (u.closed) return;
  if (pkgs::file::IsDir(path)) {
    if (u.watch) (void)u.watch->Remove(path);
    return;
  }
  if (pkgs::file::IsVideo(path)) (void)hooks_.entries.Delete(genMovieGV(u.data->ID, path));
}

void Indexer::watchTvCreate(Unit& u, const std::string& path) {
  std::lock_guard lk(u.mx);
  if (u.closed || !Enable()) return;
  const std::string kind = IsPathType(u.data->Path, path);
  if (kind == "tv" && pkgs::file::IsDir(path)) {
    // The show and its season folders are watched before the lookup, so that episodes
    // still being copied into them are seen after it.
    if (u.watch) {
      (void)u.watch->Add(path);
      if (auto seasons = pkgs::file::ReadDir(path)) {
        for (const auto& s : *seasons) {
          if (IsSeasonName(s.Name())) (void)u.watch->Add(s.AbsPATH);
        }
      }
    }
    (void)hooks_.entries.searchTv(u.data->ID, path);
    return;
  }
  if (kind == "season" && pkgs::file::IsDir(path)) {
    auto n = RemoveSeasonName(lib::text::Base(path));
    if (!n) return;
    // Watched first, so the files copied in during the lookup wait in the queue; dropped
    // again when the lookup fails.
    if (u.watch) (void)u.watch->Add(path);
    if (auto st = hooks_.entries.searchTvSeasonNumber(u.data->ID, lib::text::Dir(path), path, *n); !st) {
      if (u.watch) (void)u.watch->Remove(path);
    }
    return;
  }
  if (kind == "episode" && pkgs::file::IsVideo(path)) {
    auto n = RemoveEpisodeName(pkgs::file::RemoveExt(lib::text::Base(path)));
    if (!n) return;
    if (hooks_.entries.searchTvEpisodeNumber(u.data->ID, lib::text::Dir(path), path, *n) && u.watch) {
      (void)u.watch->Add(path);
    }
  }
}

void Indexer::watchTvRemove(Unit& u, const std::string& path) {
  std::lock_guard lk(u.mx);
  if (u.closed) return;
  const std::string kind = IsPathType(u.data->Path, path);
  // A show or season that goes takes its children with it, so one that comes back is
  // indexed whole.
  if (kind == "tv") {
    (void)hooks_.entries.DeleteWithChildren(genTvGV(u.data->ID, path));
  } else if (kind == "season") {
    (void)hooks_.entries.DeleteWithChildren(genSeasonGV(u.data->ID, path));
  } else if (kind == "episode") {
    (void)hooks_.entries.Delete(genEpisodeGV(u.data->ID, path));
  }
  if (u.watch) (void)u.watch->Remove(path);
}

}  // namespace service::scrape
