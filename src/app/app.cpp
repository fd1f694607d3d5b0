#include "app/app.hpp"

#include "global/global.hpp"

namespace app {

void early_init() { global::init_start_times(); }

lib::Status runApp(int, char**) { return {}; }

}  // namespace app
