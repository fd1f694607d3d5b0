/*
 * Gives the ffmpeg and ffprobe paths from the stored settings, or a NotFound error while the
 * matching OK flag is false.
 */
#include "service/ffmpeg/programs.hpp"

#include "service/storage/settings.hpp"

namespace service::ffmpeg {

lib::Result<std::string> GetFFMPEG() {
  auto s = storage::Ffmpeg();
  if (!s->FfmpegOK) return lib::fail("not found ffmpeg", lib::ErrKind::NotFound);
  return s->FfmpegPath;
}

lib::Result<std::string> GetFFPROBE() {
  auto s = storage::Ffmpeg();
  if (!s->FfprobeOK) return lib::fail("not found ffprobe", lib::ErrKind::NotFound);
  return s->FfprobePath;
}

}  // namespace service::ffmpeg
