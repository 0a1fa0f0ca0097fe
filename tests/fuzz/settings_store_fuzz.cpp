// Feeds arbitrary bytes, as "defaults.json" may hold them, to the user-defaults store's load and to the
// settings that read every preference from it. Nothing may crash; a file that is no JSON object is moved
// aside and the store starts empty; the spoken languages always begin with the main language, and a
// store read back from what it saved holds the same values.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/model/Settings.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "platform/foundation/json/Json.h"

namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
  static const fs::path path = [] {
    const auto p = fs::temp_directory_path() / ("quindle-fuzz-defaults-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  // Replayed in every test run: the folder goes with the process.
  static const int removed = std::atexit(+[] {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  });
  (void)removed;
  return path;
}

// The keys the settings read, and a few they never write.
constexpr std::string_view kKeys[] = {"autoPaste",    "pressEnter",       "targetMode",        "targetTitle",
                                      "hudLayout",    "hudMinimized",     "hudAnchor",         "onlyClaudeCode",
                                      "colorTheme",   "holdKey",          "saveDictationHTML", "exportMarkdown",
                                      "exportPDF",    "tourDone",         "holdTipShown",      "spokenLanguages",
                                      "mainLanguage", "themeStandard434", "AppleLanguages",    ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quindle::platform::defaults::SettingsStore;
  const fs::path file = folder() / "defaults.json";
  std::error_code ignored;
  fs::remove(folder() / "defaults.json.corrupt", ignored);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  SettingsStore defaults(file);
  for (const std::string_view key : kKeys) {
    (void)defaults.object(key);
    (void)defaults.boolValue(key);
    (void)defaults.string(key);
    (void)defaults.stringArray(key);
  }
  quindle::app::Settings settings(defaults);
  const auto& spoken = settings.spokenLanguages.get();
  if (spoken.empty() || spoken.front() != settings.mainLanguage.get()) std::abort();
  settings.holdTipShown.set(settings.holdTipShown.get() + 1);

  // What was saved reads back as the values in memory.
  SettingsStore again(file);
  for (const std::string_view key : kKeys) {
    if (defaults.object(key) != again.object(key)) std::abort();
  }
  return 0;
}
