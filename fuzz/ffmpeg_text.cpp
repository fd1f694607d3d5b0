// ffmpeg's text output: its description of an input (ffmpeg -i, the probe without ffprobe),
// its -hwaccels and -encoders listings, and the time texts read from and written for it.
#include <string>

#include "fuzz.hpp"
#include "lib/text/strconv.hpp"
#include "service/ffmpeg/listings.hpp"
#include "service/ffmpeg/mediainfo.hpp"

namespace {

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "HH:MM:SS" or "HH:MM:SS.ff": hours of two digits or more, minutes and seconds below 60.
void check_unit_time(const std::string& t) {
  const size_t c1 = t.find(':');
  const size_t c2 = c1 == std::string::npos ? c1 : t.find(':', c1 + 1);
  fuzz::expect(c2 != std::string::npos, "a position for -ss without two colons", t);
  const std::string_view h = std::string_view(t).substr(0, c1);
  const std::string_view m = std::string_view(t).substr(c1 + 1, c2 - c1 - 1);
  std::string_view s = std::string_view(t).substr(c2 + 1);
  if (s.size() > 2) {
    fuzz::expect(s.size() == 5 && s[2] == '.' && digits(s.substr(3)), "a position for -ss with a bad fraction", t);
    s = s.substr(0, 2);
  }
  fuzz::expect(h.size() >= 2 && digits(h) && m.size() == 2 && digits(m) && s.size() == 2 && digits(s),
               "a position for -ss that is not HH:MM:SS", t);
  fuzz::expect(m < "60" && s < "60", "a position for -ss with 60 minutes or seconds", t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const service::ffmpeg::MediainfoResult m = service::ffmpeg::parse_description(text);
  (void)m.BitRate();
  (void)m.DurationUnix();
  (void)m.IsSubtitle();
  if (auto fps = m.ArgFPS()) fuzz::expect(*fps >= 1 && *fps <= 240, "a frame rate for -r out of 1..240");

  (void)service::ffmpeg::parse_hwaccels(text);
  (void)service::ffmpeg::parse_video_encodecs(text);

  // Each line as a duration text and as a seek position.
  for (std::string_view line : fuzz::lines_of(text)) {
    (void)service::ffmpeg::DurationUnix(line);
    if (auto v = lib::text::ParseFloat(line)) check_unit_time(service::ffmpeg::SecondToUnitTime(*v));
  }
  return 0;
}
