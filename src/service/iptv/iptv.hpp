// IPTV import: an M3U playlist, fetched over http(s) or read from a file, becomes a live
// source's channel file, a JSON array of IptvItem that the API serves as it is.
//
// The steps are separate so each can be tested alone: read_source takes the bytes,
// parse_playlist reads the tracks (pure), to_channels maps them, write_replace puts the
// channel file in place in one rename. Download runs them in that order; everything is
// read and checked in memory first, so a failed import leaves the old channel file whole.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.hpp"
#include "models/live.hpp"

namespace service::iptv {

// The errors of the playlist reader, as clients are shown them.
inline constexpr std::string_view kHeaderError = "invalid m3u file format. Expected #EXTM3U file header";
inline constexpr std::string_view kExtinfError =
    "invalid m3u file format. Expected EXTINF metadata to contain track length and name data";
inline constexpr std::string_view kLengthError = "unable to parse length";
inline constexpr std::string_view kUriError = "URI provided for playlist with no tracks";

// What one import may take of a remote host or a file; tests make them small.
struct Limits {
  std::chrono::milliseconds connect_timeout{30'000};
  // A transfer slower than low_speed_bytes a second for low_speed_time is ended.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{120};
  // The whole fetch, however it moves: a host that sends a byte now and then cannot hold
  // the import (and its request) for ever.
  std::chrono::milliseconds deadline{600'000};
  long max_redirects = 10;
  // A playlist, fetched (after decompression) or read from a file.
  size_t max_bytes = size_t{64} << 20;
};

struct Attribute {
  std::string key;
  std::string value;
};

// One playlist entry: an #EXTINF line and the address after it.
struct Track {
  std::string name;
  int64_t length = 0;
  std::string uri;
  std::vector<Attribute> tags;  // key="value" pairs of the #EXTINF line, in order
};

// Reads an M3U text. A UTF-8 byte-order mark is skipped; lines end at "\n", one "\r"
// before it is dropped. Zero bytes are an empty list.
lib::Result<std::vector<Track>> parse_playlist(std::string_view text);

// One channel per track, in order: logo and title from the last tvg-logo and group-title.
std::vector<models::IptvItem> to_channels(const std::vector<Track>& tracks);

// The bytes of a source: a text that starts with "http://" or "https://" is fetched (the
// body is taken whatever the status), any other text is a file path. Errors carry the
// "unable to open playlist URL/file: " prefix.
lib::Result<std::string> read_source(std::string_view source, const Limits& limits = {});

// Replaces the file at path with bytes: a new file beside it, renamed over it, so a reader
// sees the old file or the new one, whole.
lib::Status write_replace(const std::string& path, std::string_view bytes);

// Removes the temporaries of write_replace that a process ended midway left in folder
// ("<name>.tmp-<uuid>"); a missing folder is no error. Only for the start, before any
// import runs, since a running import's temporary looks the same.
lib::Status RemoveChannelTemps(const std::string& folder);

// Imports the playlist of source into the channel file at output.
lib::Status Download(std::string_view source, const std::string& output, const Limits& limits = {});

// The request URL for a source text: bytes after the host that a URL cannot hold as they
// are (control bytes, blanks, DEL, non-ASCII) are percent-encoded in upper-case hex.
std::string request_url(std::string_view source);

}  // namespace service::iptv
