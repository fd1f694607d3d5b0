// Listening and addresses, for the server's own files: the "host:port" text turned into a
// bound, listening socket, and the texts and keys of peer addresses.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/error/error.hpp"

namespace lib::web::detail {

struct Listener {
  int fd = -1;
  std::string addr_text;  // the bound address, for accept errors
  int port = 0;           // the bound port
};

// Binds and listens on "host:port": a bracketed IPv6 address, an IPv4 address, a host name
// (its IPv4 address first), or an empty host or 0.0.0.0 for every interface of both
// families. A port may be a number or a service name; an empty one is any free port.
Result<Listener> open_listener(std::string_view addr);

// "ip:port", "[ip6]:port"; an IPv4 client of an IPv6 socket reads as its IPv4 address.
std::string addr_text(const sockaddr_storage& ss);
bool is_loopback(const sockaddr_storage& ss);

// A peer's address without its port, the unit of the per-address connection cap. An IPv4
// client of an IPv6 socket has the same key as over IPv4.
struct AddrKey {
  std::array<uint8_t, 16> bytes{};
  bool operator==(const AddrKey&) const = default;
};
struct AddrKeyHash {
  size_t operator()(const AddrKey& k) const noexcept;
};
AddrKey addr_key(const sockaddr_storage& ss);

}  // namespace lib::web::detail
