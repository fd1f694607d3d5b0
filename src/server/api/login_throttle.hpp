// Sign-in throttling: after a few failures for one account name or from one client address,
// each further try of that name or address waits longer, up to a cap. A try during the
// wait is refused at once, without checking the password and without adding to the count,
// so the right password works again as soon as the wait is over; other names and
// addresses are never slowed. Nothing here sleeps: a refused try costs no handler time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace server::api {

struct LoginLimits {
  int free_failures = 5;                       // of one account name before its waits begin
  int free_address_failures = 20;              // of one address (a household may share one)
  std::chrono::milliseconds first_wait{2000};  // after the next failure; doubled with each one more
  std::chrono::milliseconds max_wait{300000};  // the cap of one wait
  std::chrono::milliseconds forget{900000};    // a name or address this long without a failure starts over
  size_t max_keys = 10000;                     // names and addresses followed at once
};

class LoginThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit LoginThrottle(LoginLimits limits = {}, Clock now = {});

  // What is left of the wait for a try of this name from this address; 0 when it may be
  // checked. An empty name or address is not followed.
  std::chrono::milliseconds wait(std::string_view name, std::string_view address);
  void failed(std::string_view name, std::string_view address);
  // A right password: that name and that address start over.
  void succeeded(std::string_view name, std::string_view address);

 private:
  struct Entry {
    int failures = 0;
    std::chrono::steady_clock::time_point last{};
    std::chrono::steady_clock::time_point until{};
  };
  std::chrono::milliseconds wait_locked(const std::string& key, std::chrono::steady_clock::time_point now);
  void failed_locked(const std::string& key, int free, std::chrono::steady_clock::time_point now);
  void make_room(std::chrono::steady_clock::time_point now);

  LoginLimits limits_;
  Clock now_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

// The throttle of the sign-in route, with the limits above.
LoginThrottle& login_throttle();

// The address of a peer "ip:port" or "[ip6]:port": "ip" or "ip6".
std::string peer_address(std::string_view remote);

}  // namespace server::api
