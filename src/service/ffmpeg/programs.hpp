// The ffmpeg and ffprobe programs to run, while their last version probe succeeded.
#pragma once

#include <string>

#include "lib/error/error.hpp"

namespace service::ffmpeg {

// The ffmpeg program; "not found ffmpeg" while FfmpegOK is false.
lib::Result<std::string> GetFFMPEG();

// The ffprobe program; "not found ffprobe" while FfprobeOK is false.
lib::Result<std::string> GetFFPROBE();

}  // namespace service::ffmpeg
