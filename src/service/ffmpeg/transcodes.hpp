// Running HLS transcodes: the first start of a session and its restarts at seek points. A
// run is bound to its session (cancelling the session kills ffmpeg). The starting call
// watches the run for a few seconds to catch one that fails at once; after that the run goes
// on by itself and nobody waits for its end.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/error/error.hpp"
#include "service/ffmpeg/contexts.hpp"
#include "service/ffmpeg/limits.hpp"
#include "service/ffmpeg/options.hpp"

namespace service::ffmpeg {

// Removes everything in the transcoding folder: the output of an earlier process's sessions,
// which no session of this one can reach (the registry lives in memory only). A missing
// folder is no error. Only for the start, before any session exists.
lib::Status RemoveTranscodes(const std::string& folder);

// Starts the first run (pre-writing the playlist with VOD), then registers the new session
// under uid with the restart settings. A failed start registers nothing. An unexpected
// failure inside is printed as one line on standard output and gives neither a session
// (nullptr) nor an error.
lib::Result<std::shared_ptr<Context>> Transcodes(const std::string& uid, const TranscodesOption& o);

// A first start made before the whole list of the source's key frames is read, for a stream
// copy whose first key frames already lie off the grid: ffmpeg starts at once with `early`
// (every key frame ends a segment, whatever the rest of the list holds), while `complete`
// gives the settings made from the whole list. Where those run the same command, the
// playlist is written from their cuts and the start goes on as Transcodes; otherwise the
// early run is ended, its files removed, and Transcodes starts with them.
lib::Result<std::shared_ptr<Context>> TranscodesEarly(const std::string& uid, const TranscodesOption& early,
                                                      const std::function<TranscodesOption()>& complete);

// Starts a run with the restart settings in a new session that then replaces uid's entry.
// A failed start leaves the registry as it was. Unexpected failures as for Transcodes.
lib::Status UpdateTranscodes(const std::string& uid, const TranscodesOption1& o);

// What a start watches for besides the run's end: the run's first segment (once a whole,
// non-empty file is there, the start has succeeded), and the uid the session is registered
// under, which a run that fails after the start is taken out of.
struct StartWatch {
  std::string uid;
  std::string first_segment;
};

// Starts ffmpeg with args and "-hide_banner" bound to ctx, logs the command line, and waits
// for the first of: the first segment, the run's end, the start watch: "not found ffmpeg"
// while ffmpeg is not usable, "转码失败" for a run that failed first (its error goes to
// the system log). A run that fails later, not cancelled, is logged the same way and its
// session leaves the registry.
lib::Status openTranscodes(const std::shared_ptr<Context>& ctx, std::vector<std::string> args,
                           const StartWatch& watch = {});

// The run itself, on the calling thread: argv to its end, bound to ctx, every "time=" of its
// output stored as ctx's progress. How it ended: nothing for a clean exit, else the start or
// exit error, a line break and what ffmpeg wrote to standard error (whole for the start
// watch, afterwards only its last l.stderr_tail bytes).
std::optional<lib::Error> run_hls(const std::vector<std::string>& argv, const std::shared_ptr<Context>& ctx,
                                  const Limits& l);

}  // namespace service::ffmpeg
