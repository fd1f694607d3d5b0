// Cover frames and embedded subtitles, cut out of a video by ffmpeg.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/error/error.hpp"

namespace service::ffmpeg {

// The size and quality of a cover made from a frame.
inline constexpr int kCoverWidth = 780;
inline constexpr int kCoverHeight = 1170;
inline constexpr int kCoverQuality = 95;

// Grabs one frame of the video at in (at that second, or else its first key frame) into
// out and brings it to the cover size, filled and centred, in the format out's extension
// names. A failed grab gives ffmpeg's standard error text alone (which may be empty); a
// picture that cannot be read or written, the image library's text.
lib::Status Cover(std::string_view in, std::string_view out, std::optional<int64_t> second = {});

// Extracts the first subtitle stream of in into out as SRT. The extraction runs on a task
// of its own (at most the subtitle limit); its failure is returned when it comes within the
// wait, and after the wait Subtitle returns no error while ffmpeg may still be writing.
lib::Status Subtitle(std::string_view in, std::string_view out);

}  // namespace service::ffmpeg
