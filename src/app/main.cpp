#include <cstdio>
#include <unistd.h>

#include "app/app.hpp"

int main(int argc, char** argv) {
  app::early_init();
  try {
    (void)app::runApp(argc, argv);
  } catch (...) {
  }
  std::fflush(nullptr);
  _exit(0);
}
