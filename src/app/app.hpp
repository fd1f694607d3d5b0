// The start-up sequence of the process.
#pragma once

#include "lib/error/error.hpp"

namespace app {

// Everything that must happen before the start-up sequence, in a fixed order.
void early_init();

// The start-up sequence; returns only when a step fails or the server stops.
lib::Status runApp(int argc, char** argv);

}  // namespace app
