// The HTTP engine with a single fixed route and no guard, no store and no database: the
// reference that the signed-in GET /api/user of the real server is measured against.
//   bench_http_bare <port>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/web/router.hpp"
#include "lib/web/server.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <port>\n", argv[0]);
    return 2;
  }
  // The same bytes the real route answers for the first account.
  const std::string body =
      R"({"success":true,"data":{"user":{"displayName":"管理员","id":1,"level":"admin","name":"admin","time":"2024-01-01 00:00:00"}}})";
  lib::web::Router router;
  router.add(lib::web::Method::Get, "/api/user", [&](lib::web::Ctx& c) { lib::web::write_json(c.res, 200, body); });
  auto server = lib::web::Server::listen(std::string("127.0.0.1:") + argv[1], [&](const lib::web::Request& req, lib::web::Response& res) {
    lib::web::Ctx c(req, res);
    router.dispatch(c);
  });
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().msg.c_str());
    return 1;
  }
  auto st = (*server)->serve();
  if (!st) std::fprintf(stderr, "%s\n", st.error().msg.c_str());
  return 1;
}
