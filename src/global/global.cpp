#include "global/global.hpp"

#include "build_config.hpp"
#include "lib/text/timefmt.hpp"

namespace global {

const std::string Version = build_config::kVersion;
const std::string MODE = build_config::kMode;

bool IsProduction() { return MODE == "production"; }

std::chrono::system_clock::time_point StartupTime;
std::chrono::steady_clock::time_point StartupSteady;
std::string BuildTime;

void init_start_times() {
  StartupTime = std::chrono::system_clock::now();
  StartupSteady = std::chrono::steady_clock::now();
  BuildTime = lib::text::api_time(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}

}  // namespace global
