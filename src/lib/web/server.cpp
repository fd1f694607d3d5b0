// The event loops, the accept step and the pools: each connection is admitted behind the
// per-address and the total cap (closing a connection without a request in progress to make
// room) and served on one of the loops; handlers run on the pools, whose threads have the
// stack that the JSON reader's nesting limit needs.
#include "lib/web/server.hpp"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <csignal>
#include <cstring>
#include <thread>

#include "lib/json/limits.hpp"
#include "lib/web/connection.hpp"
#include "lib/web/listen.hpp"

namespace lib::web {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using detail::ConnRecord;
using detail::ConnSlot;

// ------------------------------------------------------------------ pools

namespace detail {

namespace {

// sendfile has no MSG_NOSIGNAL: a peer that has gone would raise SIGPIPE, which ends a
// process that does not ignore it. Blocked, the signal stays pending on the thread, and the
// call fails with EPIPE.
void block_pipe_signal() {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
}

}  // namespace

ThreadPool::ThreadPool(size_t max_threads, size_t stack_bytes) : max_(std::max<size_t>(1, max_threads)), stack_(stack_bytes) {}

ThreadPool::~ThreadPool() { join(); }

namespace {

void futex_wait(std::atomic<uint32_t>& word, uint32_t expected) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

void ThreadPool::wake(Idle& w) {
  w.ready.store(1, std::memory_order_seq_cst);
  if (w.sleeping.load(std::memory_order_seq_cst)) futex_wake(w.ready);
}

void ThreadPool::post(std::function<void()> task) {
  std::unique_lock lk(mx_);
  if (!idle_.empty()) {
    // The thread that went idle last takes it: its stack and caches are the warmest.
    Idle* w = idle_.back();
    idle_.pop_back();
    w->task = std::move(task);
    lk.unlock();
    wake(*w);
    return;
  }
  tasks_.push_back(std::move(task));
  if (threads_.size() >= max_) return;
  // A thread more, of the set stack size; without one, the queued task waits for another.
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return;
  ::pthread_attr_setstacksize(&attr, stack_);
  pthread_t t;
  if (::pthread_create(&t, &attr, &ThreadPool::run, this) == 0) threads_.push_back(t);
  ::pthread_attr_destroy(&attr);
}

void* ThreadPool::run(void* self) {
  block_pipe_signal();
  static_cast<ThreadPool*>(self)->work();
  return nullptr;
}

void ThreadPool::work() {
  // An idle thread waits on its own word, which post() sets after handing it a task: one
  // wake-up per task, and none when the thread has not gone to sleep yet.
  std::unique_lock lk(mx_);
  // Owned by the pool, not this thread: post() may still be waking it when it ends.
  Idle& self = *slots_.emplace_back(std::make_unique<Idle>());
  while (true) {
    std::function<void()> task;
    if (!tasks_.empty()) {
      task = std::move(tasks_.front());
      tasks_.pop_front();
    } else {
      if (ending_) return;
      self.ready.store(0, std::memory_order_relaxed);
      idle_.push_back(&self);
      lk.unlock();
      while (self.ready.load(std::memory_order_acquire) == 0) {
        self.sleeping.store(true, std::memory_order_seq_cst);
        // post() stores ready before it looks at sleeping: either it sees this thread
        // asleep and wakes it, or this sees ready set and does not sleep.
        if (self.ready.load(std::memory_order_seq_cst) == 0) futex_wait(self.ready, 0);
        self.sleeping.store(false, std::memory_order_relaxed);
      }
      task = std::move(self.task);
      self.task = nullptr;
      if (!task) {  // woken to end
        lk.lock();
        continue;
      }
    }
    if (lk.owns_lock()) lk.unlock();
    task();
    task = nullptr;  // what it holds goes before the next one starts
    lk.lock();
  }
}

void ThreadPool::join() {
  std::vector<pthread_t> threads;
  {
    std::lock_guard lk(mx_);
    ending_ = true;
    threads.swap(threads_);
    for (Idle* w : idle_) wake(*w);
    idle_.clear();
  }
  for (pthread_t t : threads) ::pthread_join(t, nullptr);
}

// ------------------------------------------------------------------ the registry

namespace {

// Closes the connection that has gone longest without a request in progress: of any address,
// or of the one address. False when there is none to close. Called with mx held.
bool evict_one(Server::Shared& sh, const AddrKey* only) {
  ConnRecord* victim = nullptr;
  int64_t oldest = 0;
  for (ConnRecord& rec : sh.conns) {
    if (only && !(rec.addr == *only)) continue;
    if (rec.state.load() != ConnRecord::Idle) continue;
    int64_t since = rec.idle_since_ns.load(std::memory_order_relaxed);
    if (!victim || since < oldest) {
      victim = &rec;
      oldest = since;
    }
  }
  if (!victim) return false;
  uint8_t idle = ConnRecord::Idle;
  // A connection that began a request since it was looked at keeps it; the caller looks again.
  if (!victim->state.compare_exchange_strong(idle, ConnRecord::Evicted)) return true;
  --sh.counted;
  if (--sh.per_addr[victim->addr] == 0) sh.per_addr.erase(victim->addr);
  // Its loop closes it; a request it begins meanwhile finds it evicted.
  // One not started yet closes when it starts.
  if (auto c = victim->conn.lock()) shut_connection_on_loop(c, false);
  return true;
}

}  // namespace

void unregister(Server::Shared& sh, ConnSlot slot) {
  {
    std::lock_guard lk(sh.mx);
    if (slot->state.load() != ConnRecord::Evicted) {
      --sh.counted;
      if (--sh.per_addr[slot->addr] == 0) sh.per_addr.erase(slot->addr);
    }
    sh.conns.erase(slot);
  }
  room_made(sh);
}

}  // namespace detail

// ------------------------------------------------------------------ accepting

namespace {

void accept_next(Server::Shared& sh);

void start_on_loop(Server::Shared& sh, tcp::socket sock, const sockaddr_storage& peer, ConnSlot slot) {
  error_code ec;
  sock.set_option(tcp::no_delay(true), ec);
  sock.set_option(asio::socket_base::keep_alive(true), ec);
  auto ex = sock.get_executor();
  asio::post(ex, [&sh, s = std::make_shared<tcp::socket>(std::move(sock)), peer, slot]() mutable {
    detail::start_connection(sh, std::move(*s), peer, slot);
  });
}

// Registers an admitted connection. Called with mx held.
ConnSlot admit(Server::Shared& sh, const detail::AddrKey& key) {
  ConnRecord& rec = sh.conns.emplace_back();
  rec.addr = key;
  rec.idle_since_ns = detail::now_ns();
  ++sh.counted;
  ++sh.per_addr[key];
  return std::prev(sh.conns.end());
}

// Ends accepting: the listening socket closes, connections without a request in progress
// close, the others after their answer; the loops end when the last is gone.
void wind_down(Server::Shared& sh) {
  error_code ec;
  if (sh.acceptor) sh.acceptor->close(ec);
  if (sh.trim_timer) sh.trim_timer->cancel();
  if (sh.retry_timer) sh.retry_timer->cancel();
  std::vector<std::shared_ptr<detail::Conn>> open;
  {
    std::lock_guard lk(sh.mx);
    sh.waiting.reset();
    sh.accept_waiting = false;
    for (ConnRecord& rec : sh.conns) {
      if (auto c = rec.conn.lock()) open.push_back(std::move(c));
    }
  }
  for (auto& c : open) detail::shut_connection_on_loop(c, true);
  for (auto& g : sh.guards) g.reset();
}

void on_accept(Server::Shared& sh, const error_code& ec, tcp::socket sock) {
  {
    std::lock_guard lk(sh.mx);
    if (sh.stopping) return;
  }
  if (ec) {
    if (ec == asio::error::operation_aborted) return;
    int e = ec.value();
    if (ec.category() == boost::system::system_category() &&
        (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM || e == EPERM)) {
      // Out of descriptors or memory: not a listening failure. Wait and try again.
      sh.backoff = sh.backoff.count() == 0 ? std::chrono::milliseconds(5)
                                           : std::min(sh.backoff * 2, std::chrono::milliseconds(1000));
      sh.retry_timer->expires_after(sh.backoff);
      sh.retry_timer->async_wait([&sh](const error_code& e2) {
        if (!e2) accept_next(sh);
      });
      return;
    }
    if (ec.category() == boost::system::system_category() && (e == EINTR || e == ECONNABORTED || e == EPROTO)) {
      return accept_next(sh);
    }
    {
      std::lock_guard lk(sh.mx);
      sh.failure = Error("accept tcp " + sh.addr_text + ": " + errno_text(e));
      sh.stopping = true;
    }
    return wind_down(sh);
  }
  sh.backoff = std::chrono::milliseconds(0);
  sockaddr_storage peer{};
  {
    error_code e2;
    tcp::endpoint ep = sock.remote_endpoint(e2);
    if (e2) return accept_next(sh);  // gone already
    std::memcpy(&peer, ep.data(), std::min<size_t>(ep.size(), sizeof peer));
  }
  detail::AddrKey key = detail::addr_key(peer);
  const Limits& lim = sh.options.limits;
  std::unique_lock lk(sh.mx);
  // The address's own cap first: its connections make room among themselves.
  while (true) {
    auto it = sh.per_addr.find(key);
    if (it == sh.per_addr.end() || it->second < lim.max_per_address) break;
    if (!detail::evict_one(sh, &key)) {
      lk.unlock();
      error_code e3;
      sock.close(e3);
      return accept_next(sh);
    }
  }
  // Then the total: while every connection has a request in progress, this one waits, and
  // further ones wait in the listen backlog.
  while (sh.counted >= lim.max_connections) {
    if (!detail::evict_one(sh, nullptr)) {
      sh.waiting.emplace(std::move(sock));
      sh.waiting_peer = peer;
      sh.accept_waiting = true;
      return;
    }
  }
  ConnSlot slot = admit(sh, key);
  lk.unlock();
  start_on_loop(sh, std::move(sock), peer, slot);
  accept_next(sh);
}

void accept_next(Server::Shared& sh) {
  size_t i = sh.next_loop.fetch_add(1) % sh.loops.size();
  sh.acceptor->async_accept(*sh.loops[i], [&sh](const error_code& ec, tcp::socket sock) {
    on_accept(sh, ec, std::move(sock));
  });
}

// On the first loop: a connection that waited for a slot gets one when there is room now.
void retry_waiting(Server::Shared& sh) {
  std::unique_lock lk(sh.mx);
  if (!sh.waiting || sh.stopping) return;
  while (sh.counted >= sh.options.limits.max_connections) {
    if (!detail::evict_one(sh, nullptr)) return;
  }
  tcp::socket sock = std::move(*sh.waiting);
  sh.waiting.reset();
  sh.accept_waiting = false;
  sockaddr_storage peer = sh.waiting_peer;
  ConnSlot slot = admit(sh, detail::addr_key(peer));
  lk.unlock();
  start_on_loop(sh, std::move(sock), peer, slot);
  accept_next(sh);
}

void trim_tick(Server::Shared& sh) {
  sh.trim_timer->expires_after(detail::kTrimInterval);
  sh.trim_timer->async_wait([&sh](const error_code& ec) {
    if (ec) return;
    (void)detail::trim_if_due(sh);
    trim_tick(sh);
  });
}

}  // namespace

namespace detail {

void room_made(Server::Shared& sh) {
  if (!sh.accept_waiting.load()) return;
  asio::post(*sh.loops[0], [&sh] { retry_waiting(sh); });
}

}  // namespace detail

// ------------------------------------------------------------------ the server

void raise_open_file_limit() {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return;
  rl.rlim_cur = rl.rlim_max;
  // A failure leaves the soft limit: fewer connections are reachable, nothing else changes.
  (void)::setrlimit(RLIMIT_NOFILE, &rl);
}

void set_memory_thresholds() {
  (void)::mallopt(M_TRIM_THRESHOLD, 1 << 20);
  (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

Server::Server(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

Server::~Server() {
  stop();
  Shared& sh = *shared_;
  bool served;
  {
    std::lock_guard lk(sh.mx);
    served = sh.serving;
  }
  // Never served: what stop() posted still runs, so nothing is left to the loops' end.
  if (!served) {
    for (auto& l : sh.loops) l->run();
  }
  sh.requests->join();
  sh.slow->join();
  sh.files->join();
}

int Server::port() const { return shared_->port.load(); }

size_t Server::active_connections() const {
  std::lock_guard lk(shared_->mx);
  return shared_->conns.size();
}

size_t Server::idle_connections() const {
  std::lock_guard lk(shared_->mx);
  return static_cast<size_t>(std::count_if(shared_->conns.begin(), shared_->conns.end(), [](const detail::ConnRecord& r) {
    return r.state.load() == detail::ConnRecord::Idle;
  }));
}

Result<std::unique_ptr<Server>> Server::listen(std::string_view addr, RequestHandler handler,
                                               ServerOptions options) {
  detail::Listener l = TRY(detail::open_listener(addr));
  auto shared = std::make_shared<Shared>();
  Shared& sh = *shared;
  sh.handler = std::move(handler);
  sh.options = std::move(options);
  sh.addr_text = l.addr_text;
  sh.port = l.port;
  const Limits& lim = sh.options.limits;
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // A loop only reads, parses and writes: a few carry every connection.
  size_t loops = std::clamp<size_t>(cores / 4, 1, 4);
  for (size_t i = 0; i < loops; ++i) {
    sh.loops.push_back(std::make_unique<asio::io_context>(1));
    sh.guards.emplace_back(asio::make_work_guard(*sh.loops.back()));
  }
  size_t request_threads = lim.request_threads ? lim.request_threads : std::max<size_t>(4, 2 * cores);
  sh.requests = std::make_unique<detail::ThreadPool>(request_threads, lib::json::kConnectionThreadStack);
  sh.slow = std::make_unique<detail::ThreadPool>(lim.slow_threads, lib::json::kConnectionThreadStack);
  sh.files = std::make_unique<detail::ThreadPool>(lim.file_threads, 256 * 1024);
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&local), &len);
  sh.acceptor.emplace(*sh.loops[0]);
  error_code ec;
  sh.acceptor->assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), l.fd, ec);
  if (ec) {
    ::close(l.fd);
    return fail("listen tcp " + l.addr_text + ": " + ec.message());
  }
  sh.acceptor->non_blocking(true, ec);
  sh.trim_timer.emplace(*sh.loops[0]);
  sh.retry_timer.emplace(*sh.loops[0]);
  return std::unique_ptr<Server>(new Server(std::move(shared)));
}

Status Server::serve() {
  Shared& sh = *shared_;
  {
    std::lock_guard lk(sh.mx);
    if (sh.serving) return fail("serve: already serving");
    sh.serving = true;
    if (!sh.stopping) {
      asio::post(*sh.loops[0], [&sh] {
        accept_next(sh);
        trim_tick(sh);
      });
    }
  }
  std::vector<std::thread> others;
  for (size_t i = 1; i < sh.loops.size(); ++i) {
    others.emplace_back([&sh, i] { sh.loops[i]->run(); });
  }
  sh.loops[0]->run();
  for (auto& t : others) t.join();
  std::lock_guard lk(sh.mx);
  if (sh.failure) return fail(*sh.failure);
  return {};
}

void Server::stop() {
  Shared& sh = *shared_;
  {
    std::lock_guard lk(sh.mx);
    if (sh.stopping) return;
    sh.stopping = true;
  }
  asio::post(*sh.loops[0], [&sh] { wind_down(sh); });
}

}  // namespace lib::web
