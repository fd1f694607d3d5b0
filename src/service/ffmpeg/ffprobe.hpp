// ffprobe's JSON description of a media file (-show_format -show_streams -of json), as the
// media probe reads it. Only a few members are used; the others are declared so that a
// value of another JSON type than ffprobe's fails the decode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

namespace service::ffmpeg {

// The container's tags are all strings, so a tag given as a number fails the decode.
struct FormatTags {
  std::string major_brand;
  std::string minor_version;
  std::string compatible_brands;
  std::string encoder;
};
// Boost.Describe exposes only the members listed here to generic code; a member left out is
// invisible to it.
BOOST_DESCRIBE_STRUCT(FormatTags, (), (major_brand, minor_version, compatible_brands, encoder))

struct FormatInfo {
  std::string filename;
  int64_t nb_streams = 0;
  int64_t nb_programs = 0;
  std::string format_name;
  std::string format_long_name;
  std::string start_time;
  // start_time, duration, size and bit_rate are strings because ffprobe quotes them, e.g.
  // "duration": "5.000000"; callers convert them themselves.
  std::string duration;
  std::string size;
  std::string bit_rate;
  int64_t probe_score = 0;
  FormatTags tags;
};
BOOST_DESCRIBE_STRUCT(FormatInfo, (),
                      (filename, nb_streams, nb_programs, format_name, format_long_name, start_time, duration,
                       size, bit_rate, probe_score, tags))

struct StreamDisposition {
  // Each disposition member is a 0 or 1 flag in ffprobe's output; default is a C++ keyword, hence
  // the trailing underscore, which the described name keeps as well.
  int64_t default_ = 0;  // the key "default"
  int64_t dub = 0;
  int64_t original = 0;
  int64_t comment = 0;
  int64_t lyrics = 0;
  int64_t karaoke = 0;
  int64_t forced = 0;
  int64_t hearing_impaired = 0;
  int64_t visual_impaired = 0;
  int64_t clean_effects = 0;
  int64_t attached_pic = 0;
  int64_t timed_thumbnails = 0;
  int64_t captions = 0;
  int64_t descriptions = 0;
  int64_t metadata = 0;
  int64_t dependent = 0;
  int64_t still_image = 0;
};
BOOST_DESCRIBE_STRUCT(StreamDisposition, (),
                      (default_, dub, original, comment, lyrics, karaoke, forced, hearing_impaired,
                       visual_impaired, clean_effects, attached_pic, timed_thumbnails, captions, descriptions,
                       metadata, dependent, still_image))

struct StreamTags {
  std::string language;
  std::string handler_name;
  std::string vendor_id;
};
BOOST_DESCRIBE_STRUCT(StreamTags, (), (language, handler_name, vendor_id))

struct FormatStream {
  // index is the stream's zero-based position in the file.
  int64_t index = 0;
  std::string codec_name;
  std::string codec_long_name;
  std::string profile;
  // codec_type is "video", "audio", "subtitle" and the like; it tells which of the members below
  // apply.
  std::string codec_type;
  std::string codec_tag_string;
  std::string codec_tag;
  int64_t width = 0;
  int64_t height = 0;
  int64_t coded_width = 0;
  int64_t coded_height = 0;
  int64_t closed_captions = 0;
  int64_t film_grain = 0;
  int64_t has_b_frames = 0;
  // Aspect ratios are "W:H" strings, such as "16:9".
  std::string sample_aspect_ratio;
  std::string display_aspect_ratio;
  std::string pix_fmt;
  int64_t level = 0;
  std::string color_range;
  std::string color_space;
  std::string color_transfer;
  std::string color_primaries;
  std::string chroma_location;
  std::string field_order;
  int64_t refs = 0;
  std::string is_avc;
  std::string nal_length_size;
  std::string id;
  // Frame rates and time_base are rational strings, such as "30000/1001" or "1/90000".
  std::string r_frame_rate;
  std::string avg_frame_rate;
  std::string time_base;
  int64_t start_pts = 0;
  std::string start_time;
  int64_t duration_ts = 0;
  std::string duration;
  std::string bit_rate;
  std::string bits_per_raw_sample;
  std::string nb_frames;
  int64_t extradata_size = 0;
  StreamDisposition disposition;
  StreamTags tags;
  // The audio members follow; sample_rate is quoted by ffprobe, e.g. "48000", so it is a string
  // while channels is a number.
  std::string sample_fmt;
  std::string sample_rate;
  int64_t channels = 0;
  std::string channel_layout;
  int64_t bits_per_sample = 0;
};
BOOST_DESCRIBE_STRUCT(FormatStream, (),
                      (index, codec_name, codec_long_name, profile, codec_type, codec_tag_string, codec_tag, width,
                       height, coded_width, coded_height, closed_captions, film_grain, has_b_frames,
                       sample_aspect_ratio, display_aspect_ratio, pix_fmt, level, color_range, color_space,
                       color_transfer, color_primaries, chroma_location, field_order, refs, is_avc,
                       nal_length_size, id, r_frame_rate, avg_frame_rate, time_base, start_pts, start_time,
                       duration_ts, duration, bit_rate, bits_per_raw_sample, nb_frames, extradata_size,
                       disposition, tags, sample_fmt, sample_rate, channels, channel_layout, bits_per_sample))

struct FormatResult {
  // streams holds one entry per stream, in ffprobe's order.
  FormatInfo format;
  std::vector<FormatStream> streams;
};
// The top-level object of ffprobe's output, with its keys format and streams.
BOOST_DESCRIBE_STRUCT(FormatResult, (), (format, streams))

}  // namespace service::ffmpeg
