// Socket reads and writes, for the server's own files: waits that end at a deadline, a read
// stream for Beast's parser, and the writer of answers (file bodies with sendfile), which
// gives up on a peer that takes no byte for the write-progress limit.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/web/http.hpp"

namespace lib::web::detail {

using Clock = std::chrono::steady_clock;

// Waits until fd is ready for the events or the deadline passes (false then). A deadline
// of max() waits without limit.
bool wait_fd(int fd, short events, Clock::time_point deadline);

// A SyncReadStream over a non-blocking socket whose reads end at a deadline: either one
// fixed point in time (the request header) or a fresh interval per read (a body, which
// may take as long as it needs while it keeps moving).
class DeadlineStream {
 public:
  explicit DeadlineStream(int fd) : fd_(fd) {}

  void deadline_at(Clock::time_point t) {
    fixed_ = t;
    per_read_ = {};
  }
  void deadline_per_read(std::chrono::milliseconds d) {
    fixed_.reset();
    per_read_ = d;
  }

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    boost::system::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    ec = {};
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() > 0) return read_into(static_cast<char*>(b.data()), b.size(), ec);
    }
    return 0;
  }

 private:
  size_t read_into(char* p, size_t n, boost::system::error_code& ec);

  int fd_;
  std::optional<Clock::time_point> fixed_;
  std::chrono::milliseconds per_read_{0};
};

// Writes to a non-blocking socket. A write that has to wait gives up once the peer has taken
// no byte for the progress limit; a peer that keeps reading, however slowly, is never cut.
// Each method returns false when the connection must close.
class SocketWriter {
 public:
  SocketWriter(int fd, std::chrono::milliseconds progress_limit) : fd_(fd), limit_(progress_limit) {}

  bool write(std::string_view s);
  // The parts in as few system calls as the socket takes; emptied on success. more: further
  // bytes follow at once (a file range), so the kernel may hold a partial packet back.
  bool write_parts(std::vector<std::string_view>& parts, bool more);
  // length bytes of file from offset, with sendfile.
  bool send_file_range(int file, int64_t offset, int64_t length);

  int fd() const { return fd_; }

 private:
  // After a write found the socket full: false when it stays full for the limit.
  bool wait_writable() const;

  int fd_;
  std::chrono::milliseconds limit_;
};

// Sends an answer: the status line, the handler's fields with Date, Content-Length and
// Connection, and the body. false when the connection must close.
bool send_response(SocketWriter& out, const Response& res, bool head_only, bool keep_alive, bool http10);

// An answer the engine gives on its own (a refused request, plain text); the connection is
// to close after it. The rest of what the client sends is read and dropped for a moment:
// closing a socket with unread bytes resets it, and the client would lose the answer.
void send_refusal(SocketWriter& out, unsigned status, std::string_view text);

}  // namespace lib::web::detail
