// The start-up sequence of the process.
#pragma once

#include <string>
#include <vector>

#include "lib/error/error.hpp"

namespace app {

// Everything that must happen before the start-up sequence, in a fixed order.
void early_init();

// The start-up sequence, given the arguments after the program name; returns only when a
// step fails or the server stops.
lib::Status runApp(const std::vector<std::string>& args);

// The first-run data, written only while the option init is missing: the options init and
// jwtToken and the account admin in one transaction, then the default encoding setting
// when none can be read.
lib::Status initData();

// Gives the TMDB access its bearer token: the stored option meta's, else the build default
// or the environment's; trimmed, and none when that leaves nothing. Never fails.
lib::Status initTmdb();

// The `rf` clean-up: the catalogue database file, then the cover folder.
lib::Status removeTmp();

// Flushes the standard streams and ends the process with status 0 at once, so that no
// static destructor runs while background threads still work.
[[noreturn]] void end_process();

}  // namespace app
