// Quindle: one executable, two roles. With "--engine-helper" anywhere among its arguments it is the
// engine helper, a child process hosting the speech engine for the application (no user interface,
// no display, no Qt object); otherwise it is the application.
#include <string_view>

#include "app/Application.h"
#include "core/Constants.h"
#include "core/EngineHelper.h"
#include "core/EngineKit.h"
#include "core/SonarelTranscriber.h"

int main(int argc, char** argv) {
  namespace core = quindle::core;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == core::EngineHelper::argument) {
      core::EngineHelper::run(std::string(core::Constants::modelName), core::SonarelTranscriber::defaultCompute(),
                              core::defaultEngineKitFactory());
    }
  }
  return quindle::app::runApplication(argc, argv);
}
