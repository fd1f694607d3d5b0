#include "service/iptv/iptv.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/curl/curl.hpp"
#include "lib/json/json.hpp"
#include "lib/text/strconv.hpp"
#include "pkgs/file/file.hpp"
#include "pkgs/id/id.hpp"

namespace service::iptv {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool attribute_key_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Every key="value" in head, leftmost first and without overlaps; the value is everything
// between the quotes, so '=', ',' and '&' in it are kept.
std::vector<Attribute> attributes(std::string_view head) {
  std::vector<Attribute> out;
  size_t i = 0;
  while (i < head.size()) {
    if (!attribute_key_byte(head[i])) {
      ++i;
      continue;
    }
    // A run of key bytes is a key only when '="' follows it; a match cannot start inside
    // a run that fails, so the scan goes on after it.
    size_t end = i;
    while (end < head.size() && attribute_key_byte(head[end])) ++end;
    if (head.substr(end, 2) != "=\"") {
      i = end;
      continue;
    }
    const size_t close = head.find('"', end + 2);
    if (close == std::string_view::npos) break;  // no later key can close its value either
    out.push_back({std::string(head.substr(i, end - i)), std::string(head.substr(end + 2, close - end - 2))});
    i = close + 1;
  }
  return out;
}

// The comma between the attributes and the name: the first one outside double quotes, so a
// quoted value may hold commas; the first one at all when every comma is inside quotes.
size_t name_comma(std::string_view rest) {
  bool quoted = false;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '"') quoted = !quoted;
    else if (rest[i] == ',' && !quoted) return i;
  }
  return rest.find(',');
}

lib::Result<Track> extinf(std::string_view line) {
  std::string_view rest = line.substr(std::string_view("#EXTINF").size());
  if (rest.starts_with(':')) rest.remove_prefix(1);
  const size_t comma = name_comma(rest);
  if (comma == std::string_view::npos) return lib::fail(std::string(kExtinfError));
  const std::string_view head = rest.substr(0, comma);

  std::string_view length = head;
  while (!length.empty() && (length.front() == ' ' || length.front() == '\t')) length.remove_prefix(1);
  length = length.substr(0, length.find_first_of(" \t"));
  auto parsed = lib::text::ParseInt(length);
  if (!parsed) return lib::fail(std::string(kLengthError));

  Track t;
  t.length = *parsed;
  t.name = std::string(trim_blanks(rest.substr(comma + 1)));
  t.tags = attributes(head);
  return t;
}

// A playlist cap as its error names it.
std::string size_text(size_t bytes) {
  constexpr size_t kMiB = size_t{1} << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

const lib::curl::Client& http_client() {
  // Imports are rare; two idle connections are plenty.
  static const lib::curl::Client client(lib::curl::Client::Options{.max_idle = 2});
  return client;
}

lib::Result<std::string> fetch(std::string_view source, const Limits& limits) {
  lib::curl::Request req;
  req.url = request_url(source);
  req.protocols = "http,https";
  req.max_redirects = limits.max_redirects;
  req.connect_timeout = limits.connect_timeout;
  req.low_speed_bytes = limits.low_speed_bytes;
  req.low_speed_time = limits.low_speed_time;
  req.timeout = limits.deadline;
  req.max_body = limits.max_bytes;
  // The server takes no settings from its environment, proxies included.
  req.proxy = lib::curl::Proxy::none();
  req.accept_encoding = "gzip";
  lib::curl::Answer ans = http_client().get(req);
  if (ans.ok()) return std::move(ans.body);
  // The text quotes the source as it is stored, not the encoded request URL.
  std::string msg = "unable to open playlist URL: Get " + lib::text::Quote(source) + ": ";
  if (ans.failure->body_too_large)
    msg += "playlist larger than " + size_text(limits.max_bytes);
  else
    msg += ans.failure->reason;
  return lib::fail(std::move(msg));
}

lib::Result<std::string> read_file(std::string_view source, const Limits& limits) {
  const std::string path(source);
  const auto open_failed = [&](std::string reason) {
    return lib::fail("unable to open playlist file: open " + path + ": " + reason);
  };
  // The kernel would read the path only up to a NUL.
  if (path.find('\0') != std::string::npos) return open_failed(lib::errno_text(EINVAL));
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return open_failed(lib::errno_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return open_failed(lib::errno_text(errno));
  // Folders, FIFOs and devices (/dev/zero never ends) are no playlists.
  if (!S_ISREG(st.st_mode)) return open_failed("not a regular file");

  // The size is not trusted: files under /proc say 0 and have bytes.
  std::string out;
  char buf[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return lib::fail("unable to open playlist file: read " + path + ": " + lib::errno_text(errno));
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > limits.max_bytes - out.size())
      return lib::fail("unable to open playlist file: read " + path + ": playlist larger than " +
                       size_text(limits.max_bytes));
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

lib::Error file_error(std::string_view op, const std::string& path, int err) { return lib::sys_error(op, path, err); }

constexpr std::string_view kTempMark = ".tmp-";

// "<name>.tmp-" and a UUID in the form pkgs::id::UUID writes.
bool is_channel_temp(std::string_view name) {
  constexpr size_t kUuid = 36;
  if (name.size() <= kTempMark.size() + kUuid) return false;
  const std::string_view uuid = name.substr(name.size() - kUuid);
  if (name.substr(name.size() - kUuid - kTempMark.size(), kTempMark.size()) != kTempMark) return false;
  for (size_t i = 0; i < kUuid; ++i) {
    const char c = uuid[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string request_url(std::string_view source) {
  const size_t scheme_end = source.find("://");
  if (scheme_end == std::string_view::npos) return std::string(source);
  const size_t host_end = source.find_first_of("/?#", scheme_end + 3);
  if (host_end == std::string_view::npos) return std::string(source);
  std::string out(source.substr(0, host_end));
  constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : source.substr(host_end)) {
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

lib::Result<std::vector<Track>> parse_playlist(std::string_view text) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  std::vector<Track> tracks;
  if (text.empty()) return tracks;
  bool first = true;
  bool open_track = false;
  while (true) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (first) {
      if (!line.starts_with("#EXTM3U")) return lib::fail(std::string(kHeaderError));
      first = false;
    }
    // Line classes are told by the line as it is: an indented "#EXTINF" is an address.
    if (line.starts_with("#EXTINF")) {
      tracks.push_back(TRY(extinf(line)));
      open_track = true;
    } else if (!line.starts_with('#')) {
      const std::string_view uri = trim_blanks(line);
      if (!uri.empty()) {
        if (!open_track) return lib::fail(std::string(kUriError));
        // A later address of the same track replaces the earlier one.
        tracks.back().uri = std::string(uri);
      }
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return tracks;
}

std::vector<models::IptvItem> to_channels(const std::vector<Track>& tracks) {
  std::vector<models::IptvItem> out;
  out.reserve(tracks.size());
  for (const auto& t : tracks) {
    models::IptvItem item;
    item.name = t.name;
    item.url = t.uri;
    for (const auto& a : t.tags) {
      if (a.key == "tvg-logo") item.logo = a.value;
      else if (a.key == "group-title") item.title = a.value;
    }
    out.push_back(std::move(item));
  }
  return out;
}

lib::Result<std::string> read_source(std::string_view source, const Limits& limits) {
  // Only these two, written in lower case, are fetched; "HTTP://h/x" is a file name.
  if (source.starts_with("http://") || source.starts_with("https://")) return fetch(source, limits);
  return read_file(source, limits);
}

lib::Status write_replace(const std::string& path, std::string_view bytes) {
  std::string tmp;
  int fd = -1;
  // A random name that another import cannot be using; a clash is tried again.
  for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
    tmp = path + std::string(kTempMark) + pkgs::id::UUID();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  // The channel file is what could not be made; the temporary name means nothing to anyone.
  if (fd < 0) return lib::fail(file_error("open", path, errno));

  int err = 0;
  for (size_t done = 0; done < bytes.size() && err == 0;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno != EINTR) err = errno;
      continue;
    }
    done += static_cast<size_t>(n);
  }
  // Written through before the rename, so a crash cannot leave an empty channel file.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return lib::fail(file_error("write", path, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    lib::Error e("rename " + tmp + " " + path + ": " + lib::errno_text(err), lib::errno_kind(err), err);
    return lib::fail(std::move(e));
  }
  return {};
}

lib::Status RemoveChannelTemps(const std::string& folder) { return pkgs::file::RemoveEntries(folder, is_channel_temp); }

lib::Status Download(std::string_view source, const std::string& output, const Limits& limits) {
  const std::string text = TRY(read_source(source, limits));
  const std::vector<Track> tracks = TRY(parse_playlist(text));
  return write_replace(output, lib::json::to_json(to_channels(tracks)));
}

}  // namespace service::iptv
