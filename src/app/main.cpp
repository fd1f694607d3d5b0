#include <exception>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "lib/text/strconv.hpp"
#include "pkgs/log/log.hpp"

int main(int argc, char** argv) {
  app::early_init();
  const auto log = pkgs::log::Default();
  log->info("start");
  // Never stopped: end_process ends the process with the App's parts still running, since a
  // request or a run may still use them.
  app::App the_app;
  try {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (auto st = app::runApp(the_app, args); !st) log->error("runApp:", {pkgs::log::bad(st.error())});
  } catch (const std::exception& e) {
    std::string line = "panic: ";
    lib::text::append_quoted_body(line, e.what(), false);
    line.push_back('\n');
    std::fputs(line.c_str(), stderr);
  } catch (...) {
    std::fputs("panic: unknown exception\n", stderr);
  }
  log->info("end");
  app::end_process();
}
