#include "service/ffmpeg/transcodes.hpp"

#include <re2/re2.h>

#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <iostream>
#include <optional>
#include <thread>

#include "lib/proc/proc.hpp"
#include "lib/text/path.hpp"
#include "lib/text/strconv.hpp"
#include "pkgs/file/file.hpp"
#include "pkgs/log/log.hpp"
#include "service/ffmpeg/limits.hpp"
#include "service/storage/settings.hpp"

namespace service::ffmpeg {
namespace {

using lib::text::itoa;
using lib::text::Join;

const RE2& progress_pattern() {
  static const RE2* re = [] {
    RE2::Options o;
    o.set_log_errors(false);
    return new RE2(R"(time=([^\s]+))", o);
  }();
  return *re;
}

// An unexpected failure of a start or restart: its value as one line on standard output.
void print_failure(std::string_view what) {
  std::cout << what << '\n' << std::flush;
}

// A run's end as its start sees it, shared by the run's thread and the start.
struct RunReport {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  bool answered = false;  // the start has answered without the run's end
  std::optional<lib::Error> outcome;
};

// A file that is there and not empty: a segment ffmpeg renamed into place once written.
bool whole_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

std::string command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) {
    if (!line.empty()) line += ' ';
    line += a;
  }
  return line;
}

}  // namespace

std::optional<lib::Error> run_hls(const std::vector<std::string>& argv, const std::shared_ptr<Context>& ctx,
                                  const Limits& l) {
  std::optional<lib::Error> outcome;
  try {
    std::string err_text;
    const auto started = std::chrono::steady_clock::now();
    // One search per chunk, as the chunks come: a value cut by a chunk's end is stored cut.
    auto progress = [&](std::string_view chunk) {
      re2::StringPiece value;
      if (RE2::PartialMatch(re2::StringPiece(chunk.data(), chunk.size()), progress_pattern(), &value)) {
        ctx->SetProgress(std::string(value.data(), value.size()));
      }
    };
    lib::proc::RunOptions o;
    o.stop = ctx->Done();
    o.out.on_chunk = progress;
    o.out.chunk_size = l.progress_chunk;
    // ffmpeg writes its statistics to standard error: read for progress too. Kept whole while
    // the start is watched, so an early failure's text is complete; then only its tail.
    o.err.on_chunk = [&](std::string_view chunk) {
      progress(chunk);
      err_text.append(chunk);
      if (err_text.size() > l.stderr_tail && std::chrono::steady_clock::now() - started >= l.start_watch) {
        err_text.erase(0, err_text.size() - l.stderr_tail);
      }
    };
    o.err.chunk_size = l.progress_chunk;
    auto run = lib::proc::run(argv, o);
    if (!run) {
      outcome = lib::Error(run.error().msg + "\n" + err_text);
    } else if (auto st = run->status(); !st) {
      outcome = lib::Error(st.error().msg + "\n" + err_text);
    }
  } catch (const std::exception& e) {
    outcome = lib::Error(e.what());
  } catch (...) {
    outcome = lib::Error("transcoding run failed");
  }
  return outcome;
}

namespace {

// A run started by launch, for await_start to watch.
struct Launched {
  std::shared_ptr<RunReport> report;
  std::chrono::steady_clock::time_point deadline;
};

Launched launch(const std::shared_ptr<Context>& ctx, const std::string& ffmpeg, std::vector<std::string> args,
                const StartWatch& watch) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(ffmpeg);
  for (auto& a : args) argv.push_back(std::move(a));
  argv.push_back("-hide_banner");
  const Limits l = limits();
  auto shared = std::make_shared<RunReport>();
  ctx->MarkRunStart();
  // On the session's own thread: the run outlives this call and ends with the session.
  // Whoever comes last of the run's end and the start's answer reports a failure.
  ctx->StartRunner([argv, ctx, shared, l, uid = watch.uid] {
    std::optional<lib::Error> outcome = run_hls(argv, ctx, l);
    // A run killed by its session's cancellation ended as asked.
    const bool failed = outcome.has_value() && !ctx->Done().stop_requested();
    ctx->MarkRunEnd(failed);
    bool answered = false;
    {
      std::lock_guard lock(shared->mu);
      shared->outcome = outcome;
      shared->ended = true;
      answered = shared->answered;
    }
    shared->cv.notify_all();
    if (!answered || !failed) return;
    pkgs::log::SysLogger()->error(outcome->msg);
    if (!uid.empty() && Contexts().Query(uid) == ctx) Contexts().Del(uid);
  });
  pkgs::log::SysLogger()->info(command_line(argv));
  return {shared, std::chrono::steady_clock::now() + l.start_watch};
}

lib::Status await_start(const Launched& run, const StartWatch& watch) {
  const Limits l = limits();
  RunReport& shared = *run.report;
  std::unique_lock lock(shared.mu);
  for (;;) {
    if (shared.ended) break;
    if (!watch.first_segment.empty() && whole_file(watch.first_segment)) {
      shared.answered = true;
      return {};
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= run.deadline) {
      shared.answered = true;
      return {};
    }
    shared.cv.wait_for(lock, std::min<std::chrono::steady_clock::duration>(run.deadline - now, l.segment_poll));
  }
  std::optional<lib::Error> failed = shared.outcome;
  lock.unlock();
  if (!failed) return {};
  pkgs::log::SysLogger()->error(failed->msg);
  return lib::fail("转码失败");
}

// Ends a run that is not wanted and waits for its end, so that it writes nothing more.
void end_run(const std::shared_ptr<Context>& ctx, const Launched& run) {
  ctx->Cancel();
  std::unique_lock lock(run.report->mu);
  run.report->answered = true;
  run.report->cv.wait(lock, [&] { return run.report->ended; });
}

}  // namespace

lib::Status openTranscodes(const std::shared_ptr<Context>& ctx, std::vector<std::string> args,
                           const StartWatch& watch) {
  const auto settings = service::storage::Ffmpeg();
  if (!settings->FfmpegOK) return lib::fail("not found ffmpeg", lib::ErrKind::NotFound);
  return await_start(launch(ctx, settings->FfmpegPath, std::move(args), watch), watch);
}

lib::Result<std::shared_ptr<Context>> TranscodesEarly(const std::string& uid, const TranscodesOption& early,
                                                      const std::function<TranscodesOption()>& complete) {
  if (pkgs::file::InServerFolders(std::string(early.InputPATH))) return lib::fail("not found", lib::ErrKind::NotFound);
  const auto settings = service::storage::Ffmpeg();
  if (!settings->FfmpegOK) return lib::fail("not found ffmpeg", lib::ErrKind::NotFound);
  std::shared_ptr<Context> ctx;
  try {
    ctx = NewContext();
    const StartWatch watch{.uid = uid, .first_segment = Join(early.OutPATH, itoa(early.StartNumber) + ".ts")};
    // The playlist is written below, once the cuts are known: ffmpeg's own goes to tmp.m3u8.
    const Launched run = launch(ctx, settings->FfmpegPath, early.args(early.VOD), watch);
    TranscodesOption full = complete();
    const bool same_run = full.Cuts && full.Vcodec == early.Vcodec && full.Acodec == early.Acodec &&
                          full.SS == early.SS && full.StartNumber == early.StartNumber && full.VOD == early.VOD;
    if (!same_run) {
      // The whole list asks for another command: the early run and what it wrote go.
      end_run(ctx, run);
      (void)pkgs::file::RemoveEntries(early.OutPATH, [](std::string_view name) {
        return name.ends_with(".ts") || name.ends_with(".tmp") || name == "tmp.m3u8" || name == "index.m3u8";
      });
      return Transcodes(uid, full);
    }
    if (full.VOD && !write_playlist(full.OutPATH, m3u8Cuts(*full.Cuts, full.StartNumber))) {
      end_run(ctx, run);
      pkgs::log::SysLogger()->error("index.m3u8 of " + full.OutPATH + " not written");
      return lib::fail("转码失败");
    }
    TRY(await_start(run, watch));
    Contexts().Add(uid, ctx);
    ctx->SetOption1(full.ToOption1());
    return ctx;
  } catch (const std::exception& e) {
    print_failure(e.what());
  } catch (...) {
    print_failure("transcoding start failed");
  }
  // A run that no session holds would go on to the end.
  if (ctx && Contexts().Query(uid) != ctx) ctx->Cancel();
  return std::shared_ptr<Context>();
}

lib::Result<std::shared_ptr<Context>> Transcodes(const std::string& uid, const TranscodesOption& o) {
  // A library may link anywhere: ffmpeg never reads the server's own folders for it.
  if (pkgs::file::InServerFolders(std::string(o.InputPATH))) return lib::fail("not found", lib::ErrKind::NotFound);
  try {
    auto ctx = NewContext();
    auto args = o.Args();
    TRY(openTranscodes(ctx, std::move(args),
                       {.uid = uid, .first_segment = Join(o.OutPATH, itoa(o.StartNumber) + ".ts")}));
    Contexts().Add(uid, ctx);
    ctx->SetOption1(o.ToOption1());
    return ctx;
  } catch (const std::exception& e) {
    print_failure(e.what());
  } catch (...) {
    print_failure("transcoding start failed");
  }
  return std::shared_ptr<Context>();
}

lib::Status UpdateTranscodes(const std::string& uid, const TranscodesOption1& o) {
  // A library may link anywhere: ffmpeg never reads the server's own folders for it.
  if (pkgs::file::InServerFolders(std::string(o.InputPATH))) return lib::fail("not found", lib::ErrKind::NotFound);
  try {
    auto ctx = NewContext();
    TRY(openTranscodes(ctx, o.Args(), {.uid = uid, .first_segment = Join(o.AbsPATH(), itoa(o.StartNumber) + ".ts")}));
    Contexts().Add(uid, ctx);
    ctx->SetOption1(o);
  } catch (const std::exception& e) {
    print_failure(e.what());
  } catch (...) {
    print_failure("transcoding restart failed");
  }
  return {};
}

lib::Status RemoveTranscodes(const std::string& folder) {
  return pkgs::file::RemoveEntries(folder, [](std::string_view) { return true; });
}

}  // namespace service::ffmpeg
