#include "service/ffmpeg/extract.hpp"

#include <exception>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/exec/executor.hpp"
#include "lib/image/image.hpp"
#include "lib/proc/proc.hpp"
#include "lib/text/strconv.hpp"
#include "pkgs/file/file.hpp"
#include "service/ffmpeg/limits.hpp"
#include "service/ffmpeg/programs.hpp"

namespace service::ffmpeg {

lib::Status Cover(std::string_view in, std::string_view out, std::optional<int64_t> second) {
  // A library may link anywhere: ffmpeg never reads the server's own folders for it.
  if (pkgs::file::InServerFolders(std::string(in))) return lib::fail("not found", lib::ErrKind::NotFound);
  const std::string ffmpeg = TRY(GetFFMPEG());
  std::vector<std::string> argv;
  if (second) {
    argv = {ffmpeg, "-ss", lib::text::itoa(*second), "-i", std::string(in), "-f", "image2", "-vframes", "1", "-y",
            std::string(out)};
  } else {
    argv = {ffmpeg,   "-skip_frame", "nokey", "-i",      std::string(in), "-vsync", "0", "-f", "image2",
            "-vcodec", "mjpeg",       "-vframes", "1", "-y",            std::string(out)};
  }
  lib::proc::RunOptions o;
  o.err.capture = true;
  o.timeout = limits().cover;
  auto run = lib::proc::run(argv, o);
  // ffmpeg's words alone: empty after a failed start, what it wrote so far after the kill.
  if (!run) return lib::fail(lib::Error(""));
  if (!run->success()) return lib::fail(lib::Error(run->err));
  return lib::image::fill_image(std::string(out), kCoverWidth, kCoverHeight, kCoverQuality);
}

lib::Status Subtitle(std::string_view in, std::string_view out) {
  // A library may link anywhere: ffmpeg never reads the server's own folders for it.
  if (pkgs::file::InServerFolders(std::string(in))) return lib::fail("not found", lib::ErrKind::NotFound);
  const std::string ffmpeg = TRY(GetFFMPEG());
  const Limits l = limits();
  // The worker may outlive this call: it owns its arguments and its end of the report,
  // and a report nobody waits for any more is dropped with the promise.
  auto report = std::make_shared<std::promise<lib::Status>>();
  auto outcome = report->get_future();
  std::vector<std::string> argv{ffmpeg, "-i", std::string(in), "-map", "0:s:0", "-c:s", "srt", "-y",
                                std::string(out)};
  auto job = [argv = std::move(argv), report, limit = l.subtitle](std::stop_token stop) {
    lib::Status s;
    try {
      lib::proc::RunOptions o;
      o.timeout = limit;
      o.stop = stop;
      auto run = lib::proc::run(argv, o);
      s = run ? run->status() : lib::Status(lib::fail(run.error()));
    } catch (const std::exception& e) {
      s = lib::fail(e.what());
    } catch (...) {
      s = lib::fail("subtitle extraction failed");
    }
    report->set_value(std::move(s));
  };
  // On the background pool: the extraction may outlive this call. A pool that stops kills
  // it; one that has stopped runs nothing, which the caller sees as an extraction not over.
  if (!lib::exec::Background().post(std::move(job))) return {};
  if (outcome.wait_for(l.subtitle_wait) == std::future_status::ready) return outcome.get();
  return {};
}

}  // namespace service::ffmpeg
