// The HTTP engine as clients meet it: the input is the bytes of one connection (any number
// of requests, complete or not), sent over loopback to a server of the engine that routes
// them to file routes and a JSON route, as the executable's routes do. Only the engine's
// public face is used (listen, serve, the handler), so the target does not depend on how
// the connection loop is cut into pieces.
//
// Besides not crashing or hanging: every answer is HTTP/1.1, and no request, however its
// path is written, reads the file that lies beside the served folder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "fuzz.hpp"
#include "lib/json/json.hpp"
#include "lib/web/file_answer.hpp"
#include "lib/web/router.hpp"
#include "lib/web/server.hpp"
#include "models/search.hpp"
#include "service/storage/stores.hpp"

namespace {

using namespace lib::web;

constexpr std::string_view kSecret = "SECRET-BESIDE-THE-SERVED-FOLDER";

void write_file(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::close(fd);
}

// <tmp>/secret.txt beside <tmp>/root/{a.txt, sub/b.mkv, sub/index.html, empty/}.
std::string make_tree() {
  char tmpl[] = "/tmp/fuzz-http-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  if (!dir) std::abort();
  const std::string base = dir, root = base + "/root";
  write_file(base + "/secret.txt", kSecret);
  for (const std::string& d : {root, root + "/sub", root + "/empty"})
    if (::mkdir(d.c_str(), 0755) != 0) std::abort();
  write_file(root + "/a.txt", "0123456789abcdefghijklmnopqrstuvwxyz");
  write_file(root + "/sub/b.mkv", std::string(3000, 'b'));
  write_file(root + "/sub/index.html", "<p>index</p>");
  return root;
}

int g_port = 0;
Server* g_server = nullptr;

// The routes: a folder through the file answer, library files through a media path (as
// /mediaserver is), a JSON body read into a request record, and a path parameter.
Router* make_router(const std::string& root) {
  auto* store = new service::storage::media();
  store->Add(data::library_db::Media{.ID = 1, .Path = root});
  auto* fs = new DiskFs(root);
  auto* r = new Router();
  auto files = [fs](Ctx& c) { serve_fs(c.req, c.res, *fs, c.param("path")); };
  r->add(Method::Get, "/files/*path", files);
  r->add(Method::Head, "/files/*path", files);
  auto media = [store](Ctx& c) {
    if (invalid_url_path(c.req.path)) return plain_error(c.res, 400, "invalid URL path");
    auto [id, abs] = store->PATH(c.param("path"));
    if (!abs) return plain_error(c.res, 404, abs.error().msg);
    serve_path(c.req, c.res, *abs);
  };
  r->add(Method::Get, "/mediaserver/*path", media);
  r->add(Method::Head, "/mediaserver/*path", media);
  r->add(Method::Post, "/api/search", [](Ctx& c) {
    models::RequestSearch rec;
    if (auto st = lib::json::decode_body(c.req.body, rec); !st) return write_json(c.res, 200, "{\"code\":-1}");
    write_json(c.res, 200, lib::json::to_json(rec));
  });
  r->add(Method::Get, "/api/user/:id", [](Ctx& c) { write_body(c.res, 200, std::string(c.param("id")), "text/plain"); });
  return r;
}

// Sends the bytes, closes the sending side and reads until the server closes.
std::string exchange(std::string_view input) {
  int fd = -1;
  for (int attempt = 0;; ++attempt) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(g_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
    // Out of local ports for a moment (each closed connection waits out its time).
    if (fd >= 0) ::close(fd);
    if (attempt == 1000) std::abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string out;
  size_t sent = 0;
  bool write_open = true;
  if (input.empty()) {
    ::shutdown(fd, SHUT_WR);
    write_open = false;
  }
  char buf[65536];
  while (true) {
    pollfd p{fd, static_cast<short>(POLLIN | (write_open ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (write_open && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) sent = input.size();  // the server closed first
      if (sent == input.size()) {
        ::shutdown(fd, SHUT_WR);
        write_open = false;
      }
    }
    if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
      if (n > 0 && out.size() < (8u << 20)) out.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  // The connection's thread is done with the input once it has left the registry.
  while (g_server->active_connections() != 0) std::this_thread::yield();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const Router* router = make_router(make_tree());
  ServerOptions options;
  options.error_out = stderr;
  auto server = Server::listen("127.0.0.1:0", [router](const Request& req, Response& res) {
    Ctx c(req, res);
    router->dispatch(c);
  }, options);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().msg.c_str());
    std::abort();
  }
  g_server = server->release();  // lives as long as the process, like the executable's
  g_port = g_server->port();
  std::thread([] { (void)g_server->serve(); }).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string out = exchange(fuzz::text_of(data, size));
  fuzz::expect(out.find(kSecret) == std::string::npos, "a request read the file beside the served folder",
               fuzz::text_of(data, size));
  if (!out.empty()) fuzz::expect(out.starts_with("HTTP/1.1 "), "an answer that is not HTTP/1.1", out.substr(0, 64));
  return 0;
}
