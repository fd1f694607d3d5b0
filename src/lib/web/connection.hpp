// What the accept loop and the connection threads share, for the server's own files: the
// registry of open connections behind the caps, and the loop of one connection.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "lib/web/listen.hpp"
#include "lib/web/server.hpp"

namespace lib::web {

namespace detail {

// One open connection. Its state moves Idle -> Busy while a request is in progress (from
// its complete header to the last byte of its answer) and back; the accept loop may move an
// Idle one to Evicted to make room, and then shuts its socket down. A connection thread that
// finds itself Evicted leaves.
struct ConnRecord {
  enum State : uint8_t { Idle, Busy, Evicted };
  int fd = -1;
  AddrKey addr;
  std::atomic<uint8_t> state{Idle};
  // Since when no request has been in progress: accept, or the end of the last answer.
  std::atomic<int64_t> idle_since_ns{0};
  // At least one answer has been sent: the connection waits between requests (a browser's
  // or a proxy's keep-alive) rather than for its first one.
  std::atomic<bool> answered{false};
};

using ConnSlot = std::list<ConnRecord>::iterator;

}  // namespace detail

struct Server::Shared {
  RequestHandler handler;
  ServerOptions options;
  std::string addr_text;  // for accept errors
  std::atomic<int> port{0};

  // The registry; mx guards the list, the per-address counts, stopping and the cv's waits.
  std::mutex mx;
  std::condition_variable cv;
  std::list<detail::ConnRecord> conns;
  // Open connections that are not Evicted, in all and per address: what the caps count.
  size_t counted = 0;
  std::unordered_map<detail::AddrKey, size_t, detail::AddrKeyHash> per_addr;
  bool stopping = false;
  // The accept loop waits for a connection to end or to finish its request.
  std::atomic<bool> accept_waiting{false};

  // Giving freed memory back (see memory_used_by_large_body): due since a large body, and
  // when it was last done.
  std::atomic<bool> trim_pending{false};
  std::atomic<int64_t> last_trim_ns{0};
};

namespace detail {

// Marks a request as in progress; false when the connection was evicted first.
bool begin_request(ConnRecord& rec);
// Marks the end of a request's answer; the connection may be evicted from now on.
void end_request(Server::Shared& sh, ConnRecord& rec);

// Freed memory goes back to the arena of the thread that had it, and an arena returns free
// pages to the system only when trimmed: after large bodies read by many threads, the
// process would keep their peak for good. Trimming walks every arena, so it is done at most
// once a second: at once when due, else by the accept loop when the second is over.
constexpr std::chrono::milliseconds kTrimInterval{1000};
// After a request with a large body (or buffered one) has freed it.
void memory_used_by_large_body(Server::Shared& sh);
// Trims when a trim is pending and the interval since the last one is over; returns the
// milliseconds until a pending trim is due (0: none pending).
int trim_if_due(Server::Shared& sh);

// Reads and answers requests until the connection ends. The record stays registered.
void serve_connection(Server::Shared& sh, int fd, const sockaddr_storage& peer, ConnRecord& rec);

}  // namespace detail

}  // namespace lib::web
