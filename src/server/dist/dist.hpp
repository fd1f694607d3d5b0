// The built web client, laid into the executable at build time.
#pragma once

#include <span>
#include <string_view>

namespace server::dist {

// One file of the client. `path` is its place in the client's folder with a leading "/":
// "/index.html", "/favicon.svg", "/assets/index-3f2a.js". The bytes live as long as the
// process and have no modification time.
struct File {
  std::string_view path;
  std::string_view data;
};

// The file at exactly that path, or nullptr. No normalisation: "/assets/../index.html" and
// "index.html" find nothing.
const File* find(std::string_view path);

// Every file, sorted by path (byte order), for folder listings.
std::span<const File> files();

}  // namespace server::dist
