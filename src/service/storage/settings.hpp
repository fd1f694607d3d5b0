// Process-wide state loaded from the library database at start: the session-token codec
// and the ffmpeg settings; and Init, which loads them with the two stores.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error/error.hpp"
#include "pkgs/jwt/jwt.hpp"

namespace service::storage {

// One consistent set of ffmpeg settings. A change publishes a new set as a whole, so a
// transcoding run that takes Ffmpeg() once never sees half of an update.
struct FfmpegSettings {
  std::string FfmpegPath = "ffmpeg";    // a name looked up on PATH, or a path
  std::string FfprobePath = "ffprobe";  // always looked up on PATH
  bool FfmpegOK = false;                // "-version" exited 0 at the last probe
  bool FfprobeOK = false;
  std::string EncodingHwaccel;  // "" or "default": none
  int64_t EncodingThreads = 0;  // 0 or less: not given
  std::string EncodingVideoEncodecs;  // "" or "default": none

  // Absent: the setting is not passed to ffmpeg.
  std::optional<std::string> EncodingsettingHwaccel() const;
  std::optional<int64_t> EncodingsettingThreads() const;
  std::optional<std::string> EncodingsettingHwaccelVcodec() const;
};

// The current settings. While the probes of start-up still run, this waits for their
// results, at most the probe limit; a result not there by then counts as a failed probe
// for this call only.
std::shared_ptr<const FfmpegSettings> Ffmpeg();

// The same, from the current settings.
std::string FfmpegPath();
std::string FfprobePath();
bool FfmpegOK();
bool FfprobeOK();
std::optional<std::string> EncodingsettingHwaccel();
std::optional<int64_t> EncodingsettingThreads();
std::optional<std::string> EncodingsettingHwaccelVcodec();

// Takes path as the ffmpeg program and probes ffmpeg and ffprobe with "-version" at the same
// time (output discarded, each killed after the probe limit); OK means it started and
// exited 0.
void SetFfmpeg(std::string_view path);

// Process start: probes "ffmpeg" and ffprobe in the background, while the databases open
// and the server starts listening. Until Init has run, each program path is probed only
// once: Init publishes these results to come as SetFfmpeg("ffmpeg") would, and a saved
// setting that names the same program takes its result instead of probing again. Later
// saves probe again.
void StartProbes();
// Waits for every probe still running (each has its time limit): the process ends after
// them, not while their threads run.
void WaitProbes();

// Reads the option Encodingsetting: on an error returns it and changes nothing; a non-empty
// ffmpeg value goes through SetFfmpeg; hwaccel, threads and videoEncodecs are taken as
// stored, empty or 0 included. Probes and publishing are serialised, so the last save wins.
lib::Status InitEncodingsetting();

// Refuses settings that would make every transcoding start fail, before they are saved:
// the program (ffmpeg, or the one in use when that is empty) must answer -version with
// "ffmpeg version", and a one-second encode of a lavfi test picture with these settings
// (acceleration, threads, and the encoder as a transcoding start would take them) must exit
// 0 and write a non-empty file, made in folder and removed again. The refusal says so in
// plain Chinese with ffmpeg's own message. Each run has the probe limit.
lib::Status TestEncodingsetting(const std::string& ffmpeg, const std::string& hwaccel, int64_t threads,
                                const std::string& video_encodecs, const std::string& folder);

// Publishes s as it stands, without probing: for tests that stand other programs in for
// ffmpeg and ffprobe.
void SetFfmpegSettings(FfmpegSettings s);

// The limit of each "-version" probe (30 s); tests lower it.
void SetProbeLimit(std::chrono::milliseconds limit);

// The session-token codec: read-only once InitJWT has run.
extern std::shared_ptr<const pkgs::jwt::JWT> JWTCodec;

// Builds JWTCodec from the option jwtToken; without a readable, non-empty value the key is
// a fresh UUID that is not stored, so sessions do not outlive the process.
void InitJWT();

// Start-up: InitJWT, the results of StartProbes (when it ran), InitEncodingsetting (its error
// ignored), then both stores. No error. It does not wait for the probes: the settings are
// published with their results to come (see Ffmpeg).
lib::Status Init();

}  // namespace service::storage
