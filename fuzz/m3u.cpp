// An M3U playlist as an IPTV import reads it: the playlist reader, the channel mapping and the
// JSON text of the channel file, written as the import writes it. Input: the playlist's bytes.
//
// Besides not crashing:
// - a failure is one of the reader's four texts, exactly, and the header error comes exactly
//   when a non-empty text (after a byte-order mark) does not begin with "#EXTM3U";
// - there is one track per line that begins with "#EXTINF"; a name is what follows a comma of
//   its line, an address the last address line of its track, both trimmed of blanks; every
//   attribute stands in its line as key="value";
// - a channel carries its track's name and address and the last tvg-logo and group-title;
// - the channel file is one JSON array without a raw <, > or &, and reads back (as the list
//   of channels the API serves) to the same channels, each invalid UTF-8 byte as U+FFFD.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz.hpp"
#include "lib/json/json.hpp"
#include "lib/text/utf8.hpp"
#include "models/live.hpp"
#include "service/iptv/iptv.hpp"

namespace {

namespace iptv = service::iptv;

bool trimmed(std::string_view s) { return s.empty() || (s.front() != ' ' && s.back() != ' '); }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool key_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The text as the JSON writer gives it back: each byte that is not UTF-8 as U+FFFD.
std::string as_written(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    const lib::text::Rune r = lib::text::decode_rune(s);
    if (r.r == lib::text::kRuneError && r.width == 1)
      lib::text::append_utf8(out, lib::text::kRuneError);
    else
      out.append(s.substr(0, r.width));
    s.remove_prefix(r.width);
  }
  return out;
}

std::string shown(const models::IptvItem& c) { return c.name + " | " + c.url + " | " + c.logo + " | " + c.title; }

void check_channel_file(const std::vector<models::IptvItem>& channels) {
  const std::string json = lib::json::to_json(channels);
  fuzz::expect(json.size() >= 2 && json.front() == '[' && json.back() == ']', "a channel file that is no array", json);
  fuzz::expect((json == "[]") == channels.empty(), "an empty channel file for channels, or the reverse", json);
  fuzz::expect(json.find_first_of("<>&") == std::string::npos, "a raw <, > or & in the channel file", json);
  fuzz::expect(lib::text::valid_utf8(json), "a channel file that is not UTF-8", json);

  std::vector<models::IptvItem> back;
  const lib::Status read = lib::json::from_json(json, back);
  fuzz::expect(read.has_value(), "the channel file does not read back", (read ? "" : read.error().msg) + " | " + json);
  fuzz::expect(back.size() == channels.size(), "the channel file reads back to another number of channels", json);
  bool exact = true;
  for (size_t i = 0; i < channels.size(); ++i) {
    const models::IptvItem& c = channels[i];
    const models::IptvItem& b = back[i];
    fuzz::expect(b.name == as_written(c.name) && b.url == as_written(c.url) && b.logo == as_written(c.logo) &&
                     b.title == as_written(c.title),
                 "a channel reads back changed", shown(c) + " || " + shown(b));
    exact = exact && b.name == c.name && b.url == c.url && b.logo == c.logo && b.title == c.title;
  }
  // Invalid bytes are written as an escape and read back as the character, so only a file of
  // valid texts must be written again the same.
  if (exact) fuzz::expect(lib::json::to_json(back) == json, "the channel file read back writes another", json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const auto tracks = iptv::parse_playlist(text);

  std::string_view body = text;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  const bool header = body.empty() || fuzz::first_line(body).starts_with("#EXTM3U");
  if (!tracks) {
    const std::string& msg = tracks.error().msg;
    fuzz::expect(msg == iptv::kHeaderError || msg == iptv::kExtinfError || msg == iptv::kLengthError ||
                     msg == iptv::kUriError,
                 "an error the reader does not list", msg);
    fuzz::expect((msg == iptv::kHeaderError) == !header, "the header error without a bad header, or the reverse",
                 msg);
    return 0;
  }
  fuzz::expect(header, "a playlist without the header read", text);

  // The tracks, line by line: the #EXTINF lines in order, and each one's last address.
  std::vector<std::string_view> extinf;
  std::vector<std::string_view> address;
  for (std::string_view line : fuzz::lines_of(body)) {
    if (line.starts_with("#EXTINF")) {
      extinf.push_back(line);
      address.emplace_back();
    } else if (!line.starts_with('#') && !trim_blanks(line).empty()) {
      fuzz::expect(!address.empty(), "an address before any track read", line);
      address.back() = trim_blanks(line);
    }
  }
  fuzz::expect(tracks->size() == extinf.size(), "tracks and #EXTINF lines differ in number", text);

  for (size_t i = 0; i < tracks->size(); ++i) {
    const iptv::Track& t = (*tracks)[i];
    const std::string_view line = extinf[i];
    fuzz::expect(trimmed(t.name) && trimmed(t.uri), "a name or address with a blank around it", t.name + " | " + t.uri);
    fuzz::expect(t.uri == address[i], "an address other than its track's last address line", t.uri);
    // The name ends the line (blanks aside) and follows a comma there.
    const std::string_view rest = trim_blanks(line);
    fuzz::expect(rest.ends_with(t.name), "a name that does not end its line", t.name);
    const std::string_view before = trim_blanks(rest.substr(0, rest.size() - t.name.size()));
    fuzz::expect(before.ends_with(','), "a name not after a comma", line);
    for (const iptv::Attribute& a : t.tags) {
      fuzz::expect(!a.key.empty(), "an attribute without a key", line);
      for (char c : a.key) fuzz::expect(key_byte(c), "an attribute key of other bytes", a.key);
      fuzz::expect(line.find(a.key + "=\"" + a.value + "\"") != std::string_view::npos,
                   "an attribute that its line does not hold", a.key + "=" + a.value);
    }
  }

  const std::vector<models::IptvItem> channels = iptv::to_channels(*tracks);
  fuzz::expect(channels.size() == tracks->size(), "channels and tracks differ in number");
  for (size_t i = 0; i < channels.size(); ++i) {
    const iptv::Track& t = (*tracks)[i];
    std::string logo, title;
    for (const iptv::Attribute& a : t.tags) {
      if (a.key == "tvg-logo") logo = a.value;
      if (a.key == "group-title") title = a.value;
    }
    const models::IptvItem& c = channels[i];
    fuzz::expect(c.name == t.name && c.url == t.uri && c.logo == logo && c.title == title,
                 "a channel other than its track", shown(c));
  }
  check_channel_file(channels);
  return 0;
}
