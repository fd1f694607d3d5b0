/*
 * Holds process-wide values: build constants copied from build_config, the start moment in both
 * wall-clock and steady time, the usable CPU count, and TMDB settings that environment variables
 * may override. The init functions fill the mutable globals, so they must run before any reader
 * uses them.
 */
#include "global/global.hpp"

#include <cstdlib>

#include "build_config.hpp"
#include "lib/proc/facts.hpp"
#include "lib/text/timefmt.hpp"

namespace global {

const std::string Version = build_config::kVersion;
const std::string MODE = build_config::kMode;

bool IsProduction() { return MODE == "production"; }

std::string TMDB_Authorization = build_config::kTmdbAuthorization;

std::chrono::system_clock::time_point StartupTime;
std::chrono::steady_clock::time_point StartupSteady;
std::string BuildTime;
int NumCPU = 1;

void init_start_times() {
  StartupTime = std::chrono::system_clock::now();
  StartupSteady = std::chrono::steady_clock::now();
  // The same moment as StartupTime, so the version row and the start row never differ.
  BuildTime = lib::text::api_time(std::chrono::system_clock::to_time_t(StartupTime));
  NumCPU = lib::proc::usable_cpus();
}

void init_tmdb_authorization() {
  const char* v = std::getenv("MEDIA_TMDB_AUTHORIZATION");
  // An unset or empty MEDIA_TMDB_AUTHORIZATION keeps the build default; only a non-empty value
  // replaces it.
  if (v != nullptr && *v != '\0') TMDB_Authorization = v;
}

std::string TMDB_ApiBase;
std::string TMDB_ImageBase;

void init_tmdb_bases() {
  const char* api = std::getenv("MEDIA_TMDB_API_BASE");
  // Unlike the authorization, an empty variable is taken as given, which leaves the base empty
  // just as when it is unset.
  if (api != nullptr) TMDB_ApiBase = api;
  const char* image = std::getenv("MEDIA_TMDB_IMAGE_BASE");
  if (image != nullptr) TMDB_ImageBase = image;
}

}  // namespace global
