#include "lib/watch/watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lib/exec/executor.hpp"
#include "lib/text/path.hpp"

namespace lib::watch {

namespace {

// Write and attribute changes call nothing, so the kernel is not asked for them: the queue
// then overflows later.
constexpr uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVE_SELF;

lib::Error errno_error(int e) { return lib::Error(lib::errno_text(e), lib::errno_kind(e), e); }

struct Watched {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};

enum class Kind { Create, Remove, MoveSelf, Error };

// One event decoded under the map lock, so it keeps the path its watch had when reported
// whatever the callbacks of the same batch change.
struct Item {
  Kind kind;
  int wd = -1;
  std::string path;
};

}  // namespace

struct Watcher::State {
  int ifd = -1;
  int efd = -1;
  WatcherEvent create;
  WatcherEvent remove;
  ErrorEvent error;

  std::mutex mu;  // leaf: guards the two maps and the descriptors' closing
  std::map<int, Watched> by_wd;
  std::map<std::string, int, std::less<>> by_path;

  std::atomic<bool> closed{false};
  // Close ran on the loop's own thread, which then closes the descriptors on its way out.
  std::atomic<bool> close_on_exit{false};
  std::atomic<std::thread::id> loop_id{};

  // Under the lock: the loop's thread may be closing the descriptors on its way out.
  void wake() {
    std::lock_guard lk(mu);
    if (efd < 0) return;
    uint64_t one = 1;
    // A counter that cannot take more is already set, which wakes the loop all the same.
    (void)!::write(efd, &one, sizeof one);
  }

  void forget_locked(int wd) {
    auto it = by_wd.find(wd);
    if (it == by_wd.end()) return;
    auto p = by_path.find(it->second.path);
    if (p != by_path.end() && p->second == wd) by_path.erase(p);
    by_wd.erase(it);
  }

  void report(const lib::Error& e) const {
    if (error) error(e);
  }

  void close_fds_locked() {
    if (ifd >= 0) ::close(ifd);
    if (efd >= 0) ::close(efd);
    ifd = efd = -1;
  }

  std::vector<Item> decode(const char* buf, size_t n) {
    std::vector<Item> items;
    std::lock_guard lk(mu);
    for (size_t off = 0; off + sizeof(inotify_event) <= n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      off += sizeof(inotify_event) + ev->len;
      const uint32_t mask = ev->mask & ~static_cast<uint32_t>(IN_ISDIR);
      if (mask & IN_Q_OVERFLOW) {
        items.push_back({Kind::Error, -1, std::string(kOverflow)});
        continue;
      }
      auto it = by_wd.find(ev->wd);
      if (mask & IN_IGNORED) {
        forget_locked(ev->wd);
        continue;
      }
      if (it == by_wd.end()) continue;
      std::string path = it->second.path;
      if (ev->len > 0) path.append("/").append(ev->name, ::strnlen(ev->name, ev->len));
      switch (mask) {
        case IN_CREATE:
        case IN_MOVED_TO: items.push_back({Kind::Create, ev->wd, std::move(path)}); break;
        case IN_DELETE:
        case IN_DELETE_SELF:
        case IN_MOVED_FROM: items.push_back({Kind::Remove, ev->wd, std::move(path)}); break;
        case IN_MOVE_SELF:
          // Already added again under its new name (a rename inside a watched folder):
          // nothing is gone.
          if (!names_inode(it->second)) items.push_back({Kind::MoveSelf, ev->wd, std::move(path)});
          break;
        default: break;
      }
    }
    return items;
  }

  static bool names_inode(const Watched& w) {
    struct stat sb {};
    return ::stat(w.path.c_str(), &sb) == 0 && sb.st_dev == w.dev && sb.st_ino == w.ino;
  }

  // The kernel keeps watching a folder moved elsewhere and reports it under its old path,
  // where nothing exists any more: such a watch is dropped. A folder renamed inside a
  // watched folder and added again under its new name keeps its watch.
  // The watches below a moved folder go too: they report under the old paths as well.
  void drop_if_moved_away(int wd, const std::string& old_path) {
    std::lock_guard lk(mu);
    if (ifd < 0) return;
    std::vector<int> gone;
    auto it = by_wd.find(wd);
    if (it != by_wd.end() && !names_inode(it->second)) gone.push_back(wd);
    stale_below_locked(old_path, gone);
    for (int g : gone) {
      // The kernel may have dropped it with its folder already.
      (void)::inotify_rm_watch(ifd, g);
      forget_locked(g);
    }
  }

  void stale_below_locked(const std::string& path, std::vector<int>& gone) {
    const std::string below = path + "/";
    for (auto p = by_path.lower_bound(below); p != by_path.end() && p->first.starts_with(below); ++p) {
      auto w = by_wd.find(p->second);
      if (w != by_wd.end() && !names_inode(w->second)) gone.push_back(p->second);
    }
  }

  void dispatch(const Item& item) {
    try {
      switch (item.kind) {
        case Kind::Create:
          if (create) create(item.path);
          break;
        case Kind::Remove:
          if (remove) remove(item.path);
          break;
        case Kind::MoveSelf:
          if (remove) remove(item.path);
          if (!closed) drop_if_moved_away(item.wd, item.path);
          break;
        case Kind::Error: report(lib::Error(item.path)); break;
      }
    } catch (const std::exception& e) {
      report(lib::Error(std::string("watch callback: ") + e.what()));
    } catch (...) {
      report(lib::Error("watch callback: unknown exception"));
    }
  }
};

namespace {

void loop(std::shared_ptr<Watcher::State> st) {
  st->loop_id = std::this_thread::get_id();
  // 64 KiB holds many events; a buffer smaller than the next event would fail with EINVAL.
  alignas(inotify_event) static thread_local char buf[64 * 1024];
  while (!st->closed) {
    pollfd fds[2] = {{st->ifd, POLLIN, 0}, {st->efd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      st->report(errno_error(errno));
      break;
    }
    if (st->closed) break;
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(st->ifd, buf, sizeof buf);
    if (n < 0) {
      const int e = errno;
      if (e == EAGAIN || e == EINTR) continue;
      st->report(errno_error(e));
      if (e == EBADF) break;
      continue;
    }
    for (const Item& item : st->decode(buf, static_cast<size_t>(n))) {
      if (st->closed) break;
      st->dispatch(item);
    }
  }
  if (st->close_on_exit) {
    std::lock_guard lk(st->mu);
    st->close_fds_locked();
  }
}

}  // namespace

Watcher::Watcher(std::shared_ptr<State> st) : st_(std::move(st)) {}

Watcher::~Watcher() {
  if (st_->loop_id.load() == std::this_thread::get_id()) {
    // The last owner let go inside a callback: the loop ends by itself after it, and its
    // thread is joined once it has.
    lib::ignore_failure(Close(), "a destructor has nobody to tell; owners that care call Close first");
    std::lock_guard lk(join_mu_);
    if (loop_.joinable()) lib::exec::JoinLater(std::move(loop_));
    return;
  }
  lib::ignore_failure(Close(), "a destructor has nobody to tell; owners that care call Close first");
}

lib::Result<std::shared_ptr<Watcher>> NewWatcher(WatcherEvent create, WatcherEvent remove, ErrorEvent error) {
  auto st = std::make_shared<Watcher::State>();
  st->ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (st->ifd < 0) return lib::fail(errno_error(errno));
  st->efd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (st->efd < 0) {
    const int e = errno;
    ::close(st->ifd);
    return lib::fail(errno_error(e));
  }
  st->create = std::move(create);
  st->remove = std::move(remove);
  st->error = std::move(error);
  std::shared_ptr<Watcher> w(new Watcher(st));
  w->loop_ = std::jthread(loop, st);
  return w;
}

lib::Status Watcher::Add(std::string_view path) {
  auto abs = TRY(lib::text::Abs(path));
  struct stat sb {};
  if (::stat(abs.c_str(), &sb) != 0) return lib::fail(lib::sys_error("stat", abs, errno));
  std::lock_guard lk(st_->mu);
  if (st_->ifd < 0) return lib::fail(errno_error(EBADF));
  const int wd = ::inotify_add_watch(st_->ifd, abs.c_str(), kMask);
  if (wd < 0) return lib::fail(errno_error(errno));
  // The same inode gives the same wd: it keeps one path, the last one given.
  auto old = st_->by_wd.find(wd);
  if (old != st_->by_wd.end() && old->second.path != abs) {
    auto p = st_->by_path.find(old->second.path);
    if (p != st_->by_path.end() && p->second == wd) st_->by_path.erase(p);
  }
  st_->by_wd[wd] = Watched{abs, sb.st_dev, sb.st_ino};
  st_->by_path[abs] = wd;
  return {};
}

lib::Status Watcher::Remove(std::string_view path) {
  auto abs = TRY(lib::text::Abs(path));
  std::lock_guard lk(st_->mu);
  auto it = st_->by_path.find(abs);
  if (it == st_->by_path.end()) return lib::fail("can't remove non-existent inotify watch for: " + abs, ErrKind::NotFound);
  const int wd = it->second;
  const int rc = st_->ifd < 0 ? -1 : ::inotify_rm_watch(st_->ifd, wd);
  const int e = st_->ifd < 0 ? EBADF : errno;
  st_->forget_locked(wd);
  // A folder removed or moved away takes the watches below it along, which would report
  // under paths that are gone.
  std::vector<int> gone;
  st_->stale_below_locked(abs, gone);
  for (int g : gone) {
    // The kernel may have dropped it with its folder already.
    if (st_->ifd >= 0) (void)::inotify_rm_watch(st_->ifd, g);
    st_->forget_locked(g);
  }
  if (rc < 0) return lib::fail(errno_error(e));
  return {};
}

bool Watcher::closed() const { return st_->closed.load(); }

lib::Status Watcher::Close() {
  if (st_->loop_id.load() == std::this_thread::get_id()) {
    // From a callback: the loop cannot join itself; it closes the descriptors when the
    // callback returns and it sees the flag.
    st_->close_on_exit = true;
    if (!st_->closed.exchange(true)) st_->wake();
    return {};
  }
  const bool first = !st_->closed.exchange(true);
  if (first) st_->wake();
  {
    std::lock_guard lk(join_mu_);
    if (loop_.joinable()) loop_.join();
  }
  std::lock_guard lk(st_->mu);
  if (st_->ifd < 0) return {};
  const int rc = ::close(st_->ifd);
  const int e = errno;
  ::close(st_->efd);
  st_->ifd = st_->efd = -1;
  if (rc < 0 && first) return lib::fail(errno_error(e));
  return {};
}

}  // namespace lib::watch
