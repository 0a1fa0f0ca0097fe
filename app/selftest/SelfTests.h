// The four self-tests and the documentation pictures. Each runs on the main thread of the Qt application,
// prints its "[tag] " lines through `print` (one line each, without its line break), waits by running the
// Qt event loop and returns the process's exit status; the caller ends the process.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quindle::platform::defaults {
class UserDefaults;
}

namespace quindle::app {

class Scheduler;
class Settings;

namespace SelfTests {

using Print = std::function<void(std::string_view line)>;

// The pages folder below TARNWICK_PAGES_ROOT: lists it, copies its oldest page to the downloads, moves it
// to the Trash and lists again. 1 when the folder holds no page.
int pagesTest(Scheduler& scheduler, const Print& print);

// The main window through its fourteen staged steps, the tip rules, the settings tabs, the heads-up
// display's click test, the hold key's logic test, the target list's key test and, with a folder, the
// countdown pictures. Always 0.
int windowTest(Settings& settings, platform::defaults::UserDefaults& defaults, Scheduler& scheduler,
               const std::filesystem::path& countdownFolder, const Print& print);

// One file job through to the page with names, after a separation into three people. Always 0.
int fileTest(Scheduler& scheduler, const std::filesystem::path& file, const Print& print);

// The history store from an old-layout file under TARNWICK_HISTORY_ROOT. 1 when a check failed.
int historyTest(Scheduler& scheduler, const Print& print);

// The nineteen documentation pictures into `folder`. Always 0.
struct PictureOptions {
  std::filesystem::path folder;
  std::optional<std::string> theme;                 // TARNWICK_THEME
  std::optional<std::filesystem::path> transcript;  // TARNWICK_SNAPSHOT_JSON
};
int documentationPictures(platform::defaults::UserDefaults& defaults, Scheduler& scheduler,
                          const PictureOptions& options);

// Runs the Qt event loop for this long.
void runLoop(double seconds);

}  // namespace SelfTests
}  // namespace quindle::app
