// ffprobe's JSON description of a media file, as the media probe reads it (the answer of
// -show_format -show_streams -of json), and the numbers the transcoder takes from it.
#include <string>

#include "fuzz.hpp"
#include "service/ffmpeg/mediainfo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = service::ffmpeg::parse_probe(fuzz::text_of(data, size));
  if (!m) return 0;
  (void)m->BitRate();
  (void)m->DurationUnix();
  (void)m->IsSubtitle();
  (void)m->Video.IsCopy();
  (void)m->Audio.IsCopy();
  if (auto fps = m->ArgFPS()) fuzz::expect(*fps >= 1 && *fps <= 240, "a frame rate for -r out of 1..240");
  return 0;
}
