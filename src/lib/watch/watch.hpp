// Folder watching on inotify: a watcher calls one callback when an entry appears in a
// watched folder (created or moved in) and another when one goes (deleted or moved out).
//
//   auto w = TRY(lib::watch::NewWatcher(on_create, on_remove, on_error));
//   TRY(w->Add("/media/films"));     // not recursive: the entries directly inside
//   ...
//   (void)w->Close();
//
// Watching is not recursive; a watched file reports about itself (its deletion arrives from
// its own watch and from its folder's). Links are followed. The callbacks run on the
// watcher's own thread, one at a time and in the order of the events, with no lock of the
// watcher held, so they may call Add, Remove and Close; events wait in the kernel's queue
// meanwhile. Every path given to a callback is absolute: the watched path, "/", the name.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "lib/error/error.hpp"

namespace lib::watch {

using WatcherEvent = std::function<void(const std::string& path)>;
// A failure while watching: a lost batch of events (the kernel queue overflowed), a failed
// read, a callback that threw. The watcher goes on.
using ErrorEvent = std::function<void(const lib::Error& err)>;

// The text of the failure reported when the kernel dropped events.
inline constexpr std::string_view kOverflow = "inotify event queue overflow";

class Watcher {
 public:
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Watches the absolute, cleaned form of path (relative paths against the working
  // folder). A missing path: "stat <abs>: no such file or directory"; the kernel's refusal
  // in its errno text ("no space left on device" at the watch limit). The same folder
  // added under a second name (renamed, or through a link) keeps one watch, reported under
  // the last name given.
  lib::Status Add(std::string_view path);
  // Stops watching the path given to Add; a path not watched is an error.
  lib::Status Remove(std::string_view path);
  // Afterwards no callback starts (a running one finishes) and events read but not yet
  // handed over are dropped. Callable from any thread, also from inside a callback, and
  // more than once (the later calls do nothing).
  lib::Status Close();
  // Close has begun.
  bool closed() const;

  struct State;

 private:
  friend lib::Result<std::shared_ptr<Watcher>> NewWatcher(WatcherEvent, WatcherEvent, ErrorEvent);
  explicit Watcher(std::shared_ptr<State> st);

  std::shared_ptr<State> st_;
  std::mutex join_mu_;
  std::jthread loop_;
};

// Makes the notifier ("too many open files" when the user's inotify instances are used up)
// and starts the watcher's thread.
lib::Result<std::shared_ptr<Watcher>> NewWatcher(WatcherEvent create, WatcherEvent remove, ErrorEvent error);

}  // namespace lib::watch
