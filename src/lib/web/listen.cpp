#include "lib/web/listen.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

#include "lib/text/strconv.hpp"

namespace lib::web::detail {

namespace {

struct HostPort {
  std::string host, port;
};

// The last ':' separates the port; a host holding ':' must be bracketed. Each failure
// reads "listen tcp: address <addr>: <why>".
Result<HostPort> split_host_port(std::string_view addr) {
  auto err = [&](std::string_view why) {
    return fail("listen tcp: address " + std::string(addr) + ": " + std::string(why));
  };
  // The last colon is the port separator: in "[::1]:80" it is at index 5, leaving "80".
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return err("missing port in address");
  HostPort hp;
  if (!addr.empty() && addr[0] == '[') {
    size_t end = addr.find(']');
    if (end == std::string_view::npos) return err("missing ']' in address");
    if (end + 1 == addr.size()) return err("missing port in address");
    // The port colon must follow the "]" directly: "[::1]x:80" reports a missing port, "[::1]::80"
    // too many colons.
    if (end + 1 != colon) return err(addr[end + 1] == ':' ? "too many colons in address" : "missing port in address");
    hp.host = std::string(addr.substr(1, end - 1));
    if (addr.substr(end + 1).find('[') != std::string_view::npos) return err("unexpected '[' in address");
  } else {
    // Unbracketed, the host is everything before the colon; "::1:80" would leave "::1" and is
    // refused.
    hp.host = std::string(addr.substr(0, colon));
    if (hp.host.find(':') != std::string::npos) return err("too many colons in address");
    if (hp.host.find('[') != std::string::npos) return err("unexpected '[' in address");
    if (hp.host.find(']') != std::string::npos) return err("unexpected ']' in address");
  }
  hp.port = std::string(addr.substr(colon + 1));
  return hp;
}

Result<int> parse_port(const std::string& text) {
  // No port text gives 0, which bind takes as any free port; getsockname later reports the one
  // chosen.
  if (text.empty()) return 0;
  auto n = lib::text::ParseInt(text);
  if (!n) {
    // A service name ("http") is looked up like a port number would be.
    struct servent* se = ::getservbyname(text.c_str(), "tcp");
    if (!se) return fail("listen tcp: lookup tcp/" + text + ": unknown port");
    // s_port is in network byte order, so it is converted before use.
    return static_cast<int>(ntohs(static_cast<uint16_t>(se->s_port)));
  }
  if (*n < 0 || *n > 65535) return fail("listen tcp: address " + text + ": invalid port");
  return static_cast<int>(*n);
}

void set_port(sockaddr_storage& ss, int port) {
  if (ss.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&ss)->sin_port = htons(static_cast<uint16_t>(port));
  } else {
    reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port = htons(static_cast<uint16_t>(port));
  }
}

int port_of(const sockaddr_storage& ss) {
  return ss.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port)
                                 : ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
}

socklen_t length_of(const sockaddr_storage& ss) {
  return ss.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

sockaddr_storage every_ipv6_interface() {
  sockaddr_storage ss{};
  auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
  a->sin6_family = AF_INET6;
  a->sin6_addr = in6addr_any;
  return ss;
}

sockaddr_storage every_ipv4_interface() {
  sockaddr_storage ss{};
  auto* a = reinterpret_cast<sockaddr_in*>(&ss);
  a->sin_family = AF_INET;
  a->sin_addr.s_addr = htonl(INADDR_ANY);
  return ss;
}

// The address to bind for a host text (without its port).
Result<sockaddr_storage> resolve(const std::string& host) {
  sockaddr_storage ss{};
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr = v4;
    return ss;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = v6;
    return ss;
  }
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0 || !res) return fail("listen tcp: lookup " + host + ": no such host");
  // IPv4 first, as a listener for "tcp" prefers it.
  const addrinfo* pick = res;
  // Takes the first IPv4 result if there is one, else keeps the first result of any family.
  for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      pick = ai;
      break;
    }
  }
  // Only the chosen address is copied out; res is freed right after, so nothing points into it.
  std::memcpy(&ss, pick->ai_addr, pick->ai_addrlen);
  ::freeaddrinfo(res);
  return ss;
}

}  // namespace

std::string addr_text(const sockaddr_storage& ss) {
  char ip[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a->sin_port));
  }
  const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
  if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
    ::inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a->sin6_port));
  }
  ::inet_ntop(AF_INET6, &a->sin6_addr, ip, sizeof ip);
  // IPv6 is bracketed so the port colon stays the last one, as split_host_port expects:
  // "[::1]:8990".
  std::string out = "[";
  out += ip;
  out += "]:";
  out += std::to_string(ntohs(a->sin6_port));
  return out;
}

bool is_loopback(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    return (ntohl(a->sin_addr.s_addr) >> 24) == 127;
  }
  if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a->sin6_addr) && a->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

AddrKey addr_key(const sockaddr_storage& ss) {
  AddrKey k;
  if (ss.ss_family == AF_INET) {
    // Written as its IPv4-mapped IPv6 form, so both families meet in one key.
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    k.bytes[10] = 0xff;
    k.bytes[11] = 0xff;
    std::memcpy(&k.bytes[12], &a->sin_addr, 4);
  } else if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    std::memcpy(k.bytes.data(), &a->sin6_addr, 16);
  }
  return k;
}

size_t AddrKeyHash::operator()(const AddrKey& k) const noexcept {
  uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
  for (uint8_t b : k.bytes) {
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  return static_cast<size_t>(h);
}

Result<Listener> open_listener(std::string_view addr) {
  HostPort hp = TRY(split_host_port(addr));
  int port = TRY(parse_port(hp.port));

  in_addr v4{};
  bool v4_text = !hp.host.empty() && ::inet_pton(AF_INET, hp.host.c_str(), &v4) == 1;
  // No host and 0.0.0.0 both mean every interface: one IPv6 socket that also takes IPv4
  // connections, so IPv6 clients reach the default address too.
  bool every_interface = hp.host.empty() || (v4_text && v4.s_addr == htonl(INADDR_ANY));
  sockaddr_storage ss = every_interface ? every_ipv6_interface() : TRY(resolve(hp.host));
  set_port(ss, port);

  // Errors name the address as it was given ("0.0.0.0:8990", ":8990").
  std::string port_text = std::to_string(port);
  std::string shown = hp.host.empty() ? ":" + port_text : every_interface ? hp.host + ":" + port_text : addr_text(ss);
  // SOCK_CLOEXEC keeps the listener out of programs started with exec.
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 && every_interface && errno == EAFNOSUPPORT) {
    // No IPv6 on this host: every IPv4 interface.
    ss = every_ipv4_interface();
    set_port(ss, port);
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  // errno is that of the last socket call here, the IPv4 retry's when one ran.
  if (fd < 0) return fail("listen tcp " + shown + ": socket: " + errno_text(errno));
  int one = 1, zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    bool wildcard = IN6_IS_ADDR_UNSPECIFIED(&a->sin6_addr);
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, wildcard ? &zero : &one, sizeof one);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), length_of(ss)) != 0) {
    // errno is saved before close can change it.
    int e = errno;
    ::close(fd);
    return fail("listen tcp " + shown + ": bind: " + errno_text(e));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    int e = errno;
    ::close(fd);
    return fail("listen tcp " + shown + ": listen: " + errno_text(e));
  }
  sockaddr_storage bound{};
  socklen_t blen = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
  // The address and port are read back from the socket, so port 0 reports the port the kernel
  // assigned.
  return Listener{fd, addr_text(bound), port_of(bound)};
}

}  // namespace lib::web::detail
