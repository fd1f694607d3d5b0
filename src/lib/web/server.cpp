// The accept loop: each connection is admitted behind the per-address and the total cap
// (closing a connection without a request in progress to make room) and served on a thread
// of its own with the stack that the JSON reader's nesting limit needs.
#include "lib/web/server.hpp"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "lib/json/limits.hpp"
#include "lib/web/connection.hpp"
#include "lib/web/listen.hpp"

namespace lib::web {

using detail::ConnRecord;
using detail::ConnSlot;

namespace {

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Closes the connection that has gone longest without a request in progress: of any address,
// or of the one address among its connections that wait between requests. False when there
// is none to close. Called with mx held.
//
// Within one address only a connection that has been answered makes room: a proxy's or a
// browser's spare keep-alive one gives way to its new connection, while an address that
// piles up connections that never finish a request gets its new ones closed at once. That
// costs no thread, so a flood from one address, reconnecting as fast as it is closed, is
// worked off quickly enough that other clients' connections waiting behind it in the
// listen backlog are reached within moments.
bool evict_one(Server::Shared& sh, const detail::AddrKey* only) {
  ConnRecord* victim = nullptr;
  int64_t oldest = 0;
  for (ConnRecord& rec : sh.conns) {
    if (only && (!(rec.addr == *only) || !rec.answered.load(std::memory_order_relaxed))) continue;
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
  // Its thread wakes from its wait on the socket, finds it closed and ends.
  ::shutdown(victim->fd, SHUT_RDWR);
  --sh.counted;
  if (--sh.per_addr[victim->addr] == 0) sh.per_addr.erase(victim->addr);
  return true;
}

struct ThreadStart {
  std::shared_ptr<Server::Shared> sh;
  int fd;
  sockaddr_storage peer;
  ConnSlot slot;
};

void* connection_thread(void* arg) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  Server::Shared& sh = *start->sh;
  // sendfile has no MSG_NOSIGNAL: a peer that has gone would raise SIGPIPE, which ends a
  // process that does not ignore it. Blocked, the signal stays pending on this thread and
  // goes with it, and the call fails with EPIPE.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  try {
    detail::serve_connection(sh, start->fd, start->peer, *start->slot);
  } catch (const std::exception& e) {
    std::fprintf(sh.options.error_out, "connection failure: %s\n", e.what());
  } catch (...) {
    std::fprintf(sh.options.error_out, "connection failure\n");
  }
  int fd = start->fd;
  {
    // Out of the registry before the descriptor closes: the accept loop shuts down only
    // descriptors it finds there, never one that a new connection reuses.
    std::lock_guard lk(sh.mx);
    ConnRecord& rec = *start->slot;
    if (rec.state.load() != ConnRecord::Evicted) {
      --sh.counted;
      if (--sh.per_addr[rec.addr] == 0) sh.per_addr.erase(rec.addr);
    }
    sh.conns.erase(start->slot);
    sh.cv.notify_all();
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  return nullptr;
}

// Starts the connection's thread, detached, on a stack of the set size.
bool start_thread(std::unique_ptr<ThreadStart>& start) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  ::pthread_attr_setstacksize(&attr, lib::json::kConnectionThreadStack);
  pthread_t t;
  int rc = ::pthread_create(&t, &attr, connection_thread, start.get());
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  (void)start.release();  // the thread owns it now
  return true;
}

}  // namespace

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

Server::Server(int fd, std::shared_ptr<Shared> shared) : fd_(fd), shared_(std::move(shared)) {}

Server::~Server() {
  stop();
  ::close(fd_);
}

int Server::port() const { return shared_->port.load(); }

size_t Server::active_connections() const {
  std::lock_guard lk(shared_->mx);
  return shared_->conns.size();
}

Result<std::unique_ptr<Server>> Server::listen(std::string_view addr, RequestHandler handler,
                                               ServerOptions options) {
  detail::Listener l = TRY(detail::open_listener(addr));
  auto shared = std::make_shared<Shared>();
  shared->handler = std::move(handler);
  shared->options = options;
  shared->addr_text = l.addr_text;
  shared->port = l.port;
  return std::unique_ptr<Server>(new Server(l.fd, std::move(shared)));
}

Status Server::serve() {
  std::shared_ptr<Shared> sh = shared_;
  const Limits& lim = sh->options.limits;
  auto backoff = std::chrono::milliseconds(0);
  while (true) {
    // The wait for the next connection ends now and then to give freed memory back when a
    // trim is due and no connection thread has done it.
    int trim_in = detail::trim_if_due(*sh);
    struct pollfd p {fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, trim_in > 0 ? trim_in : static_cast<int>(detail::kTrimInterval.count()));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    sockaddr_storage peer{};
    socklen_t plen = sizeof peer;
    int c = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) {
      int e = errno;
      {
        std::lock_guard lk(sh->mx);
        if (sh->stopping) return {};
      }
      if (e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
      if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM || e == EPERM) {
        // Out of descriptors or memory: not a listening failure. Wait and try again.
        backoff = backoff.count() == 0 ? std::chrono::milliseconds(5) : std::min(backoff * 2, std::chrono::milliseconds(1000));
        std::this_thread::sleep_for(backoff);
        continue;
      }
      return fail("accept tcp " + sh->addr_text + ": " + errno_text(e));
    }
    backoff = std::chrono::milliseconds(0);
    detail::AddrKey key = detail::addr_key(peer);

    std::unique_lock lk(sh->mx);
    if (sh->stopping) {
      lk.unlock();
      ::close(c);
      return {};
    }
    // The address's own cap first: its connections make room among themselves.
    bool admitted = true;
    while (true) {
      auto it = sh->per_addr.find(key);
      if (it == sh->per_addr.end() || it->second < lim.max_per_address) break;
      if (!evict_one(*sh, &key)) {
        admitted = false;
        break;
      }
    }
    if (!admitted) {
      lk.unlock();
      ::close(c);
      continue;
    }
    // Then the total: wait while every connection has a request in progress.
    while (sh->counted >= lim.max_connections && !sh->stopping) {
      // Announced before looking, so a connection that finishes its request meanwhile wakes
      // the wait below.
      sh->accept_waiting = true;
      if (!evict_one(*sh, nullptr)) sh->cv.wait(lk);
      sh->accept_waiting = false;
    }
    if (sh->stopping) {
      lk.unlock();
      ::close(c);
      return {};
    }
    ConnRecord& rec = sh->conns.emplace_back();
    rec.fd = c;
    rec.addr = key;
    rec.idle_since_ns = now_ns();
    ++sh->counted;
    ++sh->per_addr[key];
    auto start = std::make_unique<ThreadStart>(ThreadStart{sh, c, peer, std::prev(sh->conns.end())});
    lk.unlock();

    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(c, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    if (!start_thread(start)) {
      // No thread to be had: drop this connection, keep serving the others.
      lk.lock();
      --sh->counted;
      if (--sh->per_addr[key] == 0) sh->per_addr.erase(key);
      sh->conns.erase(start->slot);
      lk.unlock();
      ::close(c);
    }
  }
}

void Server::stop() {
  {
    std::lock_guard lk(shared_->mx);
    if (shared_->stopping) return;
    shared_->stopping = true;
  }
  shared_->cv.notify_all();
  ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace lib::web
