// Times the media probe and the cover fill against their references, in one process and in
// turns, so that a busy machine slows both sides alike.
//   bench_media probe <rounds> <file>...   Mediainfo over the files, and ffprobe alone
//                                          (the same arguments, its output not read)
//   bench_media fill <rounds> <frame>...   the cover fill of a copy of each frame, and
//                                          libvips' own thumbnail with a centred crop
// Prints the best round of each side in seconds: "<ours> <reference>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <vips/vips8>

#include "lib/image/image.hpp"
#include "lib/proc/proc.hpp"
#include "service/ffmpeg/extract.hpp"
#include "service/ffmpeg/mediainfo.hpp"
#include "service/storage/settings.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "%s\n", msg.c_str());
  std::exit(1);
}

std::string read_file(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

void probe_ours(const std::string& file) {
  auto m = service::ffmpeg::Mediainfo(file);
  if (!m || m->Video.String().empty()) die("probe failed: " + file);
}

void probe_reference(const std::string& file) {
  lib::proc::RunOptions o;
  o.out.capture = true;
  o.err.capture = true;
  auto r = lib::proc::run(
      {"ffprobe", "-show_format", "-show_streams", "-v", "quiet", "-of", "csv='p=0'", "-of", "json", "-i", file}, o);
  if (!r || !r->success()) die("ffprobe failed: " + file);
}

// Both sides read the frame's bytes from memory and write a cover file, so that the
// difference is the picture work alone.
double fill_ours(const std::vector<std::string>& frames, const std::vector<std::string>& bytes,
                 const std::string& scratch) {
  auto t0 = Clock::now();
  for (size_t i = 0; i < frames.size(); ++i) {
    write_file(scratch, bytes[i]);
    auto st = lib::image::fill_image(scratch, service::ffmpeg::kCoverWidth, service::ffmpeg::kCoverHeight,
                                     service::ffmpeg::kCoverQuality);
    if (!st) die("fill failed: " + st.error().msg);
  }
  return seconds_since(t0);
}

double fill_reference(const std::vector<std::string>& frames, const std::vector<std::string>& bytes,
                      const std::string& scratch) {
  auto t0 = Clock::now();
  for (size_t i = 0; i < frames.size(); ++i) {
    write_file(scratch, bytes[i]);
    try {
      auto thumb = vips::VImage::thumbnail(
          scratch.c_str(), service::ffmpeg::kCoverWidth,
          vips::VImage::option()->set("height", service::ffmpeg::kCoverHeight)->set("crop", VIPS_INTERESTING_CENTRE));
      thumb.jpegsave((scratch + ".out.jpg").c_str(), vips::VImage::option()->set("Q", service::ffmpeg::kCoverQuality));
    } catch (const vips::VError& e) {
      die(std::string("thumbnail failed: ") + e.what());
    }
  }
  return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) die("usage: bench_media probe|fill <rounds> <file>...");
  const std::string mode = argv[1];
  const int rounds = std::atoi(argv[2]);
  const std::vector<std::string> files(argv + 3, argv + argc);
  if (auto st = lib::image::init(); !st) die(st.error().msg);
  service::storage::SetFfmpeg("ffmpeg");
  if (!service::storage::FfprobeOK()) die("ffprobe is not usable");

  double best_ours = 1e9, best_ref = 1e9;
  if (mode == "probe") {
    // The two sides take turns file by file: a start of ffprobe costs far more than the
    // work around it, and the machine's load changes from one second to the next.
    for (int i = 0; i < rounds; ++i) {
      double ours = 0, ref = 0;
      for (const auto& f : files) {
        auto t0 = Clock::now();
        probe_reference(f);
        ref += seconds_since(t0);
        t0 = Clock::now();
        probe_ours(f);
        ours += seconds_since(t0);
      }
      best_ref = std::min(best_ref, ref);
      best_ours = std::min(best_ours, ours);
    }
  } else if (mode == "fill") {
    std::vector<std::string> bytes;
    for (const auto& f : files) bytes.push_back(read_file(f));
    const char* tmp = std::getenv("TMPDIR");
    const std::string scratch = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bench_media_cover.jpg";
    for (int i = 0; i < rounds; ++i) {
      best_ref = std::min(best_ref, fill_reference(files, bytes, scratch));
      best_ours = std::min(best_ours, fill_ours(files, bytes, scratch));
    }
    std::remove(scratch.c_str());
    std::remove((scratch + ".out.jpg").c_str());
  } else {
    die("unknown mode " + mode);
  }
  std::printf("%.6f %.6f\n", best_ours, best_ref);
  return 0;
}
