// What the installed ffmpeg offers for the encoding settings.
#pragma once

#include <string>
#include <string_view>

#include "lib/json/forms.hpp"
#include "service/storage/settings.hpp"

namespace service::ffmpeg {

// The hardware acceleration methods ffmpeg lists; absent (null) when ffmpeg is not usable,
// its listing fails or names none.
lib::json::List<std::string> GetHwaccels();

// The plain H.264, H.265 and AV1 video encoders ffmpeg lists, the H.264/H.265 ones first;
// absent as above.
lib::json::List<std::string> GetVideoEncodecs();

// The same from the given settings rather than the current ones, so that an answer naming
// one program never lists another's items while a save replaces the settings.
lib::json::List<std::string> GetHwaccels(const storage::FfmpegSettings& s);
lib::json::List<std::string> GetVideoEncodecs(const storage::FfmpegSettings& s);

// The readers of the two listings, given what ffmpeg printed for -hwaccels and -encoders.
lib::json::List<std::string> parse_hwaccels(std::string_view out);
lib::json::List<std::string> parse_video_encodecs(std::string_view out);

}  // namespace service::ffmpeg
