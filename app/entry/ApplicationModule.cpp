// The application module's one entry, looked up by name by the executable (app/entry/main.cpp) in its
// application role.
#include "app/entry/Application.h"

extern "C" __attribute__((visibility("default"))) int quindle_run_application(int argc, char** argv) {
  return quindle::app::runApplication(argc, argv);
}
