// The four self-tests and the documentation pictures. Each runs on the main thread of the Qt application,
// prints its "[tag] " lines through `print` (one line each, without its line break), waits by running the
// Qt event loop and returns the process's exit status; the caller ends the process.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/theme/Color.h"

namespace quindle::platform::defaults {
class SettingsStore;
}

namespace quindle::app {

class Scheduler;
class Settings;

namespace SelfTests {

using Print = std::function<void(std::string_view line)>;

// The pages folder below TARNWICK_PAGES_ROOT: lists it, copies its oldest page to the downloads, moves it
// to the Trash and lists again. 1 when the folder holds no page.
int pagesTest(Scheduler& scheduler, const Print& print);

// The main window through its fourteen staged steps, the tip rules, the settings tabs, the floating\n// field's click
// test, the hold key's logic test, the target list's key test and, with a folder, the countdown pictures. Always 0.
int windowTest(Settings& settings, platform::defaults::SettingsStore& defaults, Scheduler& scheduler,
               const std::filesystem::path& countdownFolder, const Print& print);

// One file job through to the page with names, after a separation into three people. Always 0.
int fileTest(Scheduler& scheduler, const std::filesystem::path& file, const Print& print);

// The history store from an old-layout file under TARNWICK_HISTORY_ROOT. 1 when a check failed.
int historyTest(Scheduler& scheduler, const Print& print);

// The documentation pictures into `folder`: the windows, their areas, the settings' tabs, the field and the
// target list. Each picture with the main window's header prints one line per text control of the header:
//   [picture] <file> header <x> <y> <width> <height> <whole 1|0> <text>
// its rectangle in the picture's pixels, and whether it is laid out as wide as its whole text asks.
// Always 0.
struct PictureOptions {
  std::filesystem::path folder;
  std::optional<std::string> theme;                 // TARNWICK_THEME
  std::optional<std::filesystem::path> transcript;  // TARNWICK_SNAPSHOT_JSON
  // The desktop's scheme the areas, the settings, the field and the target list are shown in (light when
  // not given); the window is pictured in both.
  std::optional<Appearance> appearance;  // TARNWICK_APPEARANCE
  // The height of the screen the main window stands on (its top panel and title bar taken off, the area
  // scrolls inside); unlimited when not given.
  std::optional<int> screenHeight;  // TARNWICK_SNAPSHOT_SCREEN
};
int documentationPictures(platform::defaults::SettingsStore& defaults, Scheduler& scheduler,
                          const PictureOptions& options, const Print& print);

// "light" or "dark"; nullopt for anything else.
[[nodiscard]] std::optional<Appearance> parsePictureAppearance(std::string_view text);
// The height of a screen size written "<width>x<height>" (e.g. "1366x768"), both positive; nullopt else.
[[nodiscard]] std::optional<int> parseScreenHeight(std::string_view text);

// Runs the Qt event loop for this long.
void runLoop(double seconds);

}  // namespace SelfTests
}  // namespace quindle::app
