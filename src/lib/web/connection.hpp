// What the event loops, the pools and the connections share, for the server's own files:
// the thread pools, the registry of open connections behind the caps, and one connection.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lib/web/listen.hpp"
#include "lib/web/server.hpp"

namespace lib::web {

namespace detail {

class Conn;

// A bounded set of threads of a set stack size, started as work comes, that run posted
// tasks in order. SIGPIPE is blocked on them (sendfile has no MSG_NOSIGNAL).
class ThreadPool {
 public:
  ThreadPool(size_t max_threads, size_t stack_bytes);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> task);
  // Runs what is queued, then ends and joins every thread.
  void join();

 private:
  // A thread waiting for work, and the task handed to it.
  struct Idle {
    std::atomic<uint32_t> ready{0};
    std::atomic<bool> sleeping{false};
    std::function<void()> task;
  };

  static void* run(void* self);
  void work();
  static void wake(Idle& w);

  std::mutex mx_;
  std::deque<std::function<void()>> tasks_;
  std::vector<Idle*> idle_;  // the one idle longest first
  std::vector<std::unique_ptr<Idle>> slots_;  // one per thread started
  std::vector<pthread_t> threads_;
  size_t max_;
  size_t stack_;
  bool ending_ = false;
};

// One open connection in the registry. Its state moves Idle -> Busy while a request is in
// progress (from its complete header to the last byte of its answer) and back; the accept
// step may move an Idle one to Evicted to make room, and then has it closed on its loop. A
// connection that finds itself Evicted when a request begins closes.
struct ConnRecord {
  enum State : uint8_t { Idle, Busy, Evicted };
  AddrKey addr;
  std::atomic<uint8_t> state{Idle};
  // Since when no request has been in progress: accept, or the end of the last answer.
  std::atomic<int64_t> idle_since_ns{0};
  std::weak_ptr<Conn> conn;
};

using ConnSlot = std::list<ConnRecord>::iterator;

}  // namespace detail

struct Server::Shared {
  RequestHandler handler;
  ServerOptions options;
  std::string addr_text;  // for accept errors
  std::atomic<int> port{0};

  // The event loops: the first one also accepts. Connections are spread over them.
  std::vector<std::unique_ptr<boost::asio::io_context>> loops;
  std::atomic<size_t> next_loop{0};
  std::optional<boost::asio::ip::tcp::acceptor> acceptor;
  // Keeps the loops running while the server accepts.
  std::vector<std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>> guards;
  std::optional<boost::asio::steady_timer> trim_timer;
  std::optional<boost::asio::steady_timer> retry_timer;  // accept after running out of descriptors
  std::chrono::milliseconds backoff{0};

  std::unique_ptr<detail::ThreadPool> requests;
  std::unique_ptr<detail::ThreadPool> slow;
  std::unique_ptr<detail::ThreadPool> files;

  // The registry; mx guards the list, the per-address counts, stopping and the accept state.
  mutable std::mutex mx;
  std::list<detail::ConnRecord> conns;
  // Open connections that are not Evicted, in all and per address: what the caps count.
  size_t counted = 0;
  std::unordered_map<detail::AddrKey, size_t, detail::AddrKeyHash> per_addr;
  bool stopping = false;
  bool serving = false;
  std::optional<Error> failure;  // of the listening socket
  // A connection accepted while every slot has a request in progress waits here, and no
  // further one is accepted, until a request ends or a connection closes.
  std::optional<boost::asio::ip::tcp::socket> waiting;
  sockaddr_storage waiting_peer{};
  std::atomic<bool> accept_waiting{false};

  // Giving freed memory back (see memory_used_by_large_body): due since a large body, and
  // when it was last done.
  std::atomic<bool> trim_pending{false};
  std::atomic<int64_t> last_trim_ns{0};
};

namespace detail {

int64_t now_ns();

// The connection's end in the registry (called once, by the connection's loop).
void unregister(Server::Shared& sh, ConnSlot slot);
// A request ended or a connection closed: a connection waiting for a slot may be admitted.
void room_made(Server::Shared& sh);

// Marks a request as in progress; false when the connection was evicted first.
bool begin_request(ConnRecord& rec);
// Marks the end of a request's answer; the connection may be evicted from now on.
void end_request(Server::Shared& sh, ConnRecord& rec);

// Freed memory goes back to the arena of the thread that had it, and an arena returns free
// pages to the system only when trimmed: after large bodies handled by many pool threads,
// the process would keep their peak for good. Trimming walks every arena, so it is done at
// most once a second: at once when due, else by the first loop's timer.
constexpr std::chrono::milliseconds kTrimInterval{1000};
// After a request with a large body (or buffered one) has freed it.
void memory_used_by_large_body(Server::Shared& sh);
// Trims when a trim is pending and the interval since the last one is over; returns the
// milliseconds until a pending trim is due (0: none pending).
int trim_if_due(Server::Shared& sh);

// Starts reading and answering requests on an accepted socket, on the socket's own loop.
void start_connection(Server::Shared& sh, boost::asio::ip::tcp::socket sock, const sockaddr_storage& peer,
                      ConnSlot slot);
// On the connection's own loop: closes it (evicted: counted out already), or at stop
// (stop_only) closes it when no request is in progress and else after its answer.
void shut_connection_on_loop(const std::shared_ptr<Conn>& c, bool stop_only);

}  // namespace detail

}  // namespace lib::web
