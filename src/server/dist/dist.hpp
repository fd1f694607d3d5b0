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
  // The same bytes gzip-compressed at build time; empty for files outside assets/, for
  // kinds that do not shrink (images, fonts) and where it saved too little.
  std::string_view gzip;
  // SHA-256 of `data`, 64 lower-case hex digits.
  std::string_view sha256;
};

// The file at exactly that path, or nullptr. No normalisation: "/assets/../index.html" and
// "index.html" find nothing.
const File* find(std::string_view path);

// Every file, sorted by path (byte order), for folder listings. The gzip copies are part of
// their file's row, never rows of their own.
std::span<const File> files();

}  // namespace server::dist
