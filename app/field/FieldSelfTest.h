// The floating field's self-tests and its documentation picture, for the hidden modes that start the
// application with a self-test or snapshot variable and end it when done:
// - clickTest() shows a real field, clicks its band, tip, drag and close button with synthetic pointer
//   events, and prints one "[windowtest] " line per check;
// - countdownTest() renders the counting field at three moments into PNG files and prints where;
// - snapshot() writes "12_einblendungen.png", the field in its shapes and states, and prints nothing.
// They run on the main thread of a Qt application, wait by running its event loop, and leave the
// preferences as they found them; no file is half written (each is replaced atomically).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/field/data/FieldContent.h"

namespace quindle::platform::defaults {
class SettingsStore;
}

namespace quindle::app {

class Settings;

namespace FieldSelfTest {

struct Context {
  Settings& settings;
  platform::defaults::SettingsStore& defaults;
  std::function<void(std::string_view)> print;  // one result line, without its line break
  std::function<void(std::string_view)> log;    // the application log
};

// The clock the countdown pictures are taken by: its time and a wait that lets the event loop run.
struct Clock {
  std::function<FieldContent::TimePoint()> now;
  std::function<void(double seconds)> wait;
};
// The real clock: the steady clock and the Qt event loop.
[[nodiscard]] Clock realClock();

// Runs the Qt event loop for this long.
void runLoop(double seconds);

// The tip the dictation controller shows after a dictation by the held key.
[[nodiscard]] std::string holdTipText();

void clickTest(const Context& context);
void countdownTest(const Context& context, const std::filesystem::path& folder, const Clock& clock = realClock());
void snapshot(const std::filesystem::path& folder);

// The picture snapshot() writes, at two pixels a point.
[[nodiscard]] std::string snapshotPNG();

}  // namespace FieldSelfTest
}  // namespace quindle::app
