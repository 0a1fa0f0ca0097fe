// Quindle: one executable, two roles. With "--engine-helper" anywhere among its arguments it is the
// engine helper, a child process hosting the speech engine for the application (no user interface,
// no display, no Qt object); otherwise it is the application.
//
// The executable holds the helper's code only. The application's code, with Qt and its web engine,
// lives in a module beside the executable, opened as the application role starts: mapping and
// relocating the desktop's libraries was most of a helper's start, and the helper never calls them.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/Constants.h"
#include "core/EngineHelper.h"
#include "core/EngineKit.h"
#include "core/SonarelTranscriber.h"
#include "platform/desktop/wayland/SwayBindingKeeper.h"
#include "platform/foundation/bundle/Bundle.h"

namespace {

constexpr const char* kApplicationModule = "quindle-application.so";
constexpr const char* kApplicationEntry = "quindle_run_application";

using ApplicationEntry = int (*)(int, char**);

int runApplicationModule(int argc, char** argv) {
  const std::filesystem::path executable = quindle::platform::bundle::executablePath();
  const std::string module =
      (executable.empty() ? std::filesystem::path(kApplicationModule) : executable.parent_path() / kApplicationModule)
          .string();
  // Never closed: the application's objects live until the process ends.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "quindle: cannot load the application module %s: %s\n", module.c_str(),
                 why != nullptr ? why : "unknown error");
    return 1;
  }
  auto entry = reinterpret_cast<ApplicationEntry>(::dlsym(handle, kApplicationEntry));
  if (entry == nullptr) {
    std::fprintf(stderr, "quindle: the application module %s has no entry %s\n", module.c_str(), kApplicationEntry);
    return 1;
  }
  return entry(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  namespace core = quindle::core;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == core::EngineHelper::argument) {
      core::EngineHelper::run(std::string(core::Constants::modelName), core::SonarelTranscriber::defaultCompute(),
                              core::defaultEngineKitFactory());
    }
  }
  // The keeper of the bindings added to sway outlives the application and needs none of its module.
  if (argc == 3 && std::string_view(argv[1]) == quindle::platform::desktop::wayland::SwayBindingKeeper::kArgument) {
    return quindle::platform::desktop::wayland::SwayBindingKeeper::run(0, argv[2]);
  }
  return runApplicationModule(argc, argv);
}
