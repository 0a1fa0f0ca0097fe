/*
 * Asks chooseSelfTestMode which mode the environment requests, runs it and ends the process with
 * its status. The tests report line by line through printLine, and each mode leaves through
 * finish, so no case runs on into the next. Only the none case returns to the caller.
 */
#include "app/entry/Snapshot.h"

#include <cstdlib>
#include <iostream>

#include "app/base/Log.h"
#include "app/selftest/SelfTestMode.h"
#include "app/selftest/SelfTests.h"

namespace quindle::app::Snapshot {

namespace {

// std::exit does not unwind the callers' stack, so both outputs are flushed here first.
[[noreturn]] void finish(int status) {
  std::cout.flush();
  Log::flush();
  std::exit(status);
}

void printLine(std::string_view line) { std::cout << line << std::endl; }

// A variable set to nothing gives an empty string; only an unset one gives nullopt.
std::optional<std::string> value(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace

void runIfRequested(Settings& settings, platform::defaults::SettingsStore& defaults, Scheduler& scheduler) {
  switch (chooseSelfTestMode([](const char* name) { return std::getenv(name); })) {
    case SelfTestMode::none:
      return;
    case SelfTestMode::history:
      finish(SelfTests::historyTest(scheduler, printLine));
    case SelfTestMode::pages:
      finish(SelfTests::pagesTest(scheduler, printLine));
    case SelfTestMode::window:
      finish(SelfTests::windowTest(settings, defaults, scheduler, value("TARNWICK_COUNTDOWN_DIR").value_or(""),
                                   printLine));
    case SelfTestMode::file:
      // The dereference relies on this mode being chosen only when TARNWICK_FILETEST is set.
      finish(SelfTests::fileTest(scheduler, *value("TARNWICK_FILETEST"), printLine));
    case SelfTestMode::snapshot: {
      SelfTests::PictureOptions options{.folder = *value("TARNWICK_SNAPSHOT"), .theme = value("TARNWICK_THEME")};
      if (auto json = value("TARNWICK_SNAPSHOT_JSON")) options.transcript = *json;
      if (auto look = value("TARNWICK_APPEARANCE")) {
        options.appearance = SelfTests::parsePictureAppearance(*look);
        // An unset variable skips this check, while a value the parser rejects ends the run before
        // any picture is made.
        if (!options.appearance) {
          std::cerr << "TARNWICK_APPEARANCE must be light or dark, not \"" << *look << "\"" << std::endl;
          finish(2);
        }
      }
      if (auto screen = value("TARNWICK_SNAPSHOT_SCREEN")) {
        options.screenHeight = SelfTests::parseScreenHeight(*screen);
        if (!options.screenHeight) {
          std::cerr << "TARNWICK_SNAPSHOT_SCREEN must be a size like 1366x768, not \"" << *screen << "\"" << std::endl;
          finish(2);
        }
      }
      finish(SelfTests::documentationPictures(defaults, scheduler, options, printLine));
    }
  }
}

}  // namespace quindle::app::Snapshot
