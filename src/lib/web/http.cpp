/*
 * Implements the plain request and response helpers: method names looked up by table index, ASCII
 * case-insensitive header search over an ordered list, and the size of a file body. Headers and
 * Pairs search their vectors linearly, so the first match wins.
 */
#include "lib/web/http.hpp"

#include <unistd.h>

#include <algorithm>

namespace lib::web {

namespace {

// Indexed by Method's values; the empty last entry belongs to Other.
constexpr std::string_view kMethodNames[kMethodCount] = {"GET",    "HEAD",    "POST", "PUT",
                                                         "PATCH",  "DELETE", "OPTIONS", ""};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

Method method_from(std::string_view name) {
  // Skips the last entry, so any name not in the table, "" included, falls through to Other.
  for (size_t i = 0; i + 1 < kMethodCount; ++i) {
    if (kMethodNames[i] == name) return static_cast<Method>(i);
  }
  return Method::Other;
}

std::string_view method_name(Method m) { return kMethodNames[static_cast<size_t>(m)]; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const std::string* Headers::find(std::string_view name) const {
  for (const auto& [k, v] : items) {
    if (iequals(k, name)) return &v;
  }
  return nullptr;
}

std::string_view Headers::get(std::string_view name) const {
  const std::string* v = find(name);
  return v ? std::string_view(*v) : std::string_view{};
}

// The new field goes to the end of the list, not where the old one stood.
void Headers::set(std::string_view name, std::string_view value) {
  erase(name);
  add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
  items.emplace_back(std::string(name), std::string(value));
}

void Headers::erase(std::string_view name) {
  std::erase_if(items, [&](const auto& kv) { return iequals(kv.first, name); });
}

const std::string* Pairs::find(std::string_view name) const {
  for (const auto& [k, v] : items) {
    if (k == name) return &v;
  }
  return nullptr;
}

std::string_view Pairs::get(std::string_view name) const {
  const std::string* v = find(name);
  return v ? std::string_view(*v) : std::string_view{};
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t FileBody::size() const {
  int64_t n = 0;
  // Each piece counts its literal text plus its byte range, e.g. a 40-byte part header before a
  // 100-byte range adds 140.
  for (const auto& p : pieces) n += static_cast<int64_t>(p.text.size()) + p.length;
  return n;
}

}  // namespace lib::web
