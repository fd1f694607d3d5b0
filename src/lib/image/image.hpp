// Cover pictures through libvips: the one place that touches the image library.
#pragma once

#include <string>

#include "lib/error/error.hpp"

namespace lib::image {

// Starts libvips for this process, once (repeated and concurrent calls wait for the first
// and return its result); fill_image calls it, so the library starts with the first picture. Its operation cache is off, since a file loaded again after another program
// rewrote it must be read anew; its worker threads are kept to two; its warnings, which
// GLib would print on standard error, are dropped.
Status init();

// Decodes the picture at path (the format taken from its content; a truncated file fails),
// scales it with Lanczos so that it covers w x h while keeping its proportions, cuts the
// centred w x h part out, and writes it over path in the format that the path's extension
// names (JPEG at the given quality for .jpg and .jpeg). The new picture is made in memory
// before the file is opened, so reading and writing the same path is safe. One picture at
// a time: callers on several threads wait for each other. Fails with init's error when the
// library does not start.
Status fill_image(const std::string& path, int w, int h, int quality);

}  // namespace lib::image
