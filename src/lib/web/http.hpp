// Request and response values of the HTTP engine. Plain types only: the parser and the
// socket code live in server.cpp, so nothing that includes this header pays for Beast.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lib::web {

enum class Method : uint8_t { Get, Head, Post, Put, Patch, Delete, Options, Other };
inline constexpr size_t kMethodCount = 8;

Method method_from(std::string_view name);
std::string_view method_name(Method m);

// Case-insensitive ASCII comparison, as header names compare.
bool iequals(std::string_view a, std::string_view b);

// A list of header fields in arrival order; a name may occur several times (Set-Cookie,
// Cookie). Names compare without regard to ASCII case.
struct Headers {
  std::vector<std::pair<std::string, std::string>> items;

  // The first value of the field, or nullptr.
  const std::string* find(std::string_view name) const;
  // The first value, or "".
  std::string_view get(std::string_view name) const;
  bool has(std::string_view name) const { return find(name) != nullptr; }
  // Replaces every field of that name by one.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void erase(std::string_view name);
};

// Name/value pairs in order (query parameters, path parameters).
struct Pairs {
  std::vector<std::pair<std::string, std::string>> items;

  // The first value of the name, or nullptr.
  const std::string* find(std::string_view name) const;
  std::string_view get(std::string_view name) const;
  void add(std::string name, std::string value) {
    items.emplace_back(std::move(name), std::move(value));
  }
};

struct Request {
  Method method = Method::Get;
  std::string method_text;  // as sent, for logs
  std::string path;         // percent-decoded once
  std::string raw_query;    // after '?', as sent
  Pairs query;              // decoded, in order
  Headers headers;
  std::string body;
  unsigned version = 11;    // 10 or 11
  std::string remote;       // peer "ip:port"
  bool peer_loopback = false;
};

// What a file body reads from: an open descriptor (sent with sendfile) or bytes that live
// as long as the process (the embedded web client).
class FileSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  explicit FileSource(std::string_view bytes) : bytes_(bytes) {}
  ~FileSource();
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  int fd() const { return fd_; }
  std::string_view bytes() const { return bytes_; }

 private:
  int fd_ = -1;
  std::string_view bytes_;
};

// A body assembled from literal texts and byte ranges of one file (a range, or the parts
// of a multipart/byteranges answer). Sent without ever holding the file in memory.
struct FileBody {
  struct Piece {
    std::string text;       // written first
    int64_t offset = 0;     // then this range of the source
    int64_t length = 0;
  };
  std::shared_ptr<FileSource> source;
  std::vector<Piece> pieces;

  int64_t size() const;
};

struct Response {
  unsigned status = 200;
  Headers headers;
  std::variant<std::string, FileBody> body;
  // When set, the Content-Length sent instead of the body's size (a HEAD answer that
  // announces the size of what a GET would send).
  std::optional<int64_t> content_length;
  bool close = false;      // close the connection after this answer

  std::string* text() { return std::get_if<std::string>(&body); }
};

}  // namespace lib::web
