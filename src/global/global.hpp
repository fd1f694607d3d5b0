// Build constants and the moment the process started.
#pragma once

#include <chrono>
#include <string>

namespace global {

extern const std::string Version;
extern const std::string MODE;

// True exactly when MODE is "production".
bool IsProduction();

// Set once by init_start_times(), before anything else runs.
extern std::chrono::system_clock::time_point StartupTime;
extern std::chrono::steady_clock::time_point StartupSteady;  // for the running time
extern std::string BuildTime;                                 // StartupTime in the API time form

void init_start_times();

}  // namespace global
