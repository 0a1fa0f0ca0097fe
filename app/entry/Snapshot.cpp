#include "app/entry/Snapshot.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "app/base/Log.h"
#include "app/base/Scheduler.h"
#include "app/hud/HUDSelfTest.h"
#include "app/keys/PushToTalk.h"
#include "app/model/Settings.h"
#include "app/picker/PickerSelfTest.h"

namespace quindle::app::Snapshot {

namespace {

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

[[noreturn]] void finish(int status) {
  std::cout.flush();
  Log::flush();
  std::exit(status);
}

}  // namespace

void runIfRequested(Settings& settings, platform::defaults::UserDefaults& defaults, Scheduler& scheduler) {
  for (const char* unbuilt : {"TARNWICK_FILETEST", "TARNWICK_HISTORYTEST", "TARNWICK_PAGESTEST"}) {
    if (env(unbuilt) != nullptr) {
      std::cerr << unbuilt << ": this self-test is not built yet\n";
      finish(2);
    }
  }
  if (const char* folder = env("TARNWICK_SNAPSHOT")) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    HUDSelfTest::snapshot(folder);
    PickerSelfTest::snapshot(folder);
    finish(0);
  }
  if (env("TARNWICK_WINDOWTEST") != nullptr) {
    const HUDSelfTest::Context context{settings, defaults,
                                       [](std::string_view line) { std::cout << line << std::endl; },
                                       [](std::string_view line) { Log::app(line); }};
    HUDSelfTest::clickTest(context);
    (void)PickerSelfTest::keyTest(scheduler, context.print);
    if (const char* folder = env("TARNWICK_COUNTDOWN_DIR")) {
      std::error_code error;
      std::filesystem::create_directories(folder, error);
      HUDSelfTest::countdownTest(context, folder);
    }
    (void)PushToTalk::logicTest(
        scheduler, settings,
        [](Scheduler::Duration wait) { HUDSelfTest::runLoop(std::chrono::duration<double>(wait).count()); },
        [](std::string_view line) { Log::app(line); });
    finish(0);
  }
}

}  // namespace quindle::app::Snapshot
