#include "service/ffmpeg/listings.hpp"

#include <optional>
#include <string_view>
#include <vector>

#include "lib/proc/proc.hpp"
#include "lib/text/path.hpp"
#include "lib/text/utf8.hpp"
#include "pkgs/regexps/regexps.hpp"

namespace service::ffmpeg {
namespace {

using lib::text::Split;
using lib::text::TrimSpace;

// What ffmpeg prints on its standard output for the option; nothing when it cannot run or
// fails. Standard error is not read.
std::optional<std::string> listing(const storage::FfmpegSettings& s, const char* option) {
  if (!s.FfmpegOK) return std::nullopt;
  lib::proc::RunOptions o;
  o.out.capture = true;
  auto run = lib::proc::run({s.FfmpegPath, "-hide_banner", option}, o);
  if (!run || !run->success()) return std::nullopt;
  return std::move(run->out);
}

// The part of a listing between the first marker and the next (or the end); nothing when
// the listing has no marker.
std::optional<std::string> part_after(std::string_view out, std::string_view marker) {
  auto pieces = Split(out, marker);
  if (pieces.size() < 2) return std::nullopt;
  return std::move(pieces[1]);
}

lib::json::List<std::string> absent_when_empty(std::vector<std::string> items) {
  if (items.empty()) return std::nullopt;
  return items;
}

}  // namespace

lib::json::List<std::string> GetHwaccels() { return GetHwaccels(*storage::Ffmpeg()); }
lib::json::List<std::string> GetVideoEncodecs() { return GetVideoEncodecs(*storage::Ffmpeg()); }

lib::json::List<std::string> GetHwaccels(const storage::FfmpegSettings& s) {
  auto out = listing(s, "-hwaccels");
  if (!out) return std::nullopt;
  return parse_hwaccels(*out);
}

lib::json::List<std::string> GetVideoEncodecs(const storage::FfmpegSettings& s) {
  auto out = listing(s, "-encoders");
  if (!out) return std::nullopt;
  return parse_video_encodecs(*out);
}

lib::json::List<std::string> parse_hwaccels(std::string_view out) {
  auto part = part_after(out, "Hardware acceleration methods:");
  if (!part) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& line : Split(*part, "\n")) {
    const std::string_view name = TrimSpace(line);
    if (!name.empty()) names.emplace_back(name);
  }
  return absent_when_empty(std::move(names));
}

lib::json::List<std::string> parse_video_encodecs(std::string_view out) {
  auto part = part_after(out, " ------");
  if (!part) return std::nullopt;
  // Flags exactly "V....D" (a plain video encoder), and 264, 265 or av1 named on the line
  // before "(codec". A match starts at the V, so the name is its second word.
  std::vector<std::string> names;
  for (const char* pattern : {R"(V\.{4}D[^\n]+26[4-5][^\n]+\(codec[^\n]+)", R"(V\.{4}D[^\n]+av1[^\n]+\(codec[^\n]+)"}) {
    auto matches = pkgs::regexps::RegexpFindAll(pattern, *part);
    if (!matches) continue;
    for (const auto& m : *matches) {
      const auto words = Split(TrimSpace(m), " ");
      if (words.size() >= 2) names.push_back(words[1]);
    }
  }
  return absent_when_empty(std::move(names));
}

}  // namespace service::ffmpeg
