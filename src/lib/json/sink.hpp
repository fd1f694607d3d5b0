// The output buffer of the JSON writer: appends to a std::string, growing it in large steps
// without filling, so that the writer's many small appends stay cheap.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace lib::json {

class Sink {
 public:
  explicit Sink(std::string& s) : s_(s), n_(s.size()) {}
  ~Sink() { s_.resize(n_); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Room for k more bytes at the returned position; hand the end back with commit().
  [[gnu::always_inline]] char* need(size_t k) {
    if (s_.size() - n_ < k) grow(k);
    return s_.data() + n_;
  }
  void commit(char* end) { n_ = static_cast<size_t>(end - s_.data()); }

  [[gnu::always_inline]] void put(char c) {
    *need(1) = c;
    ++n_;
  }
  [[gnu::always_inline]] void put(const char* d, size_t k) {
    std::memcpy(need(k), d, k);
    n_ += k;
  }
  template <size_t N>
  [[gnu::always_inline]] void put(const char (&lit)[N]) {
    put(lit, N - 1);
  }

 private:
  void grow(size_t k);

  std::string& s_;
  size_t n_;  // bytes written; s_.size() is the room
};

}  // namespace lib::json
