// Answers on a non-blocking socket, for the server's own files: the status line and fields
// of an answer, and the writer that sends its parts (texts with sendmsg, file ranges with
// sendfile) for as long as the socket takes them, without ever waiting.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/web/http.hpp"

namespace lib::web::detail {

using Clock = std::chrono::steady_clock;

// An answer on its way out: the parts left to send, in order, and what they point into.
struct Outgoing {
  struct Part {
    std::string_view text;  // when file < 0
    int file = -1;          // else length bytes of this file from offset
    int64_t offset = 0;
    int64_t length = 0;
  };
  std::string head;
  Response res;  // the body's owner
  std::vector<Part> parts;
  size_t next = 0;

  bool done() const { return next >= parts.size(); }
  bool file_next() const { return !done() && parts[next].file >= 0; }
  void clear() {
    head.clear();
    res = Response{};
    parts.clear();
    next = 0;
  }
};

// Lays out the answer: the status line, the handler's fields with Date, Content-Length and
// Connection, and the body. false when a file body does not fit its source (the connection
// is to close then).
bool prepare_answer(Outgoing& out, Response res, bool head_only, bool keep_alive, bool http10);
// A plain-text answer the engine gives on its own (a refused request); the connection is to
// close after it.
void prepare_refusal(Outgoing& out, unsigned status, std::string_view text);
// Only these bytes ("HTTP/1.1 100 Continue").
void prepare_interim(Outgoing& out, std::string_view text);

enum class Sent { Done, Blocked, FileNext, Failed };

// Sends parts until all are sent (Done), the socket is full (Blocked), the next part is a
// file range while files is false (FileNext), or the connection failed. sent counts the
// bytes the socket took.
Sent send_parts(int fd, Outgoing& out, bool files, uint64_t& sent);

// Bytes written to the socket that the peer has not acknowledged yet (-1 when unknown).
int64_t unacknowledged(int fd);

}  // namespace lib::web::detail
