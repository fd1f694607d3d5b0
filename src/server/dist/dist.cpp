/*
 * Looks a path up among the embedded client files by binary search over their path-sorted list,
 * answering only an exact byte match.
 */
#include "server/dist/dist.hpp"

#include <algorithm>

namespace server::dist {

const File* find(std::string_view path) {
  const auto all = files();
  const auto it = std::lower_bound(all.begin(), all.end(), path,
                                   [](const File& f, std::string_view p) { return f.path < p; });
  if (it == all.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace server::dist
