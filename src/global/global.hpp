// Build constants and the moment the process started.
#pragma once

#include <chrono>
#include <string>

namespace global {

extern const std::string Version;
extern const std::string MODE;

// True exactly when MODE is "production".
bool IsProduction();

// The TMDB bearer authorization: the build default, replaced at start by a non-empty
// MEDIA_TMDB_AUTHORIZATION. A secret: never logged, shown or put into an error text.
extern std::string TMDB_Authorization;

// Set once by init_start_times(), before anything else runs.
extern std::chrono::system_clock::time_point StartupTime;
extern std::chrono::steady_clock::time_point StartupSteady;  // for the running time
extern std::string BuildTime;                                 // StartupTime in the API time form
// The processors the process may use, counted once at start (at least 1).
extern int NumCPU;

void init_start_times();

// Takes the TMDB authorization from the environment when one is given there.
void init_tmdb_authorization();

// The TMDB API address (with its "/3") and image server that replace TMDB's own hosts, from
// MEDIA_TMDB_API_BASE and MEDIA_TMDB_IMAGE_BASE; empty when not given.
extern std::string TMDB_ApiBase;
extern std::string TMDB_ImageBase;

// Reads both from the environment.
void init_tmdb_bases();

}  // namespace global
