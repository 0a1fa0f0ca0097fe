#include "app/audio/ConversionMarks.h"

#include <fstream>
#include <system_error>

namespace quindle::app::ConversionMarks {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtension = ".converting";

fs::path markOf(const fs::path& folder, const std::string& name) { return folder / (name + std::string(kExtension)); }

}  // namespace

// Not synced to the disk: a mark lost with the power costs the conversion at the next start, not the
// recording, and the dictation's way to its text waits for no disk.
void begin(const fs::path& folder, const std::string& name) { std::ofstream(markOf(folder, name)).flush(); }

void end(const fs::path& folder, const std::string& name) {
  std::error_code ignored;
  fs::remove(markOf(folder, name), ignored);
}

std::set<std::string> marked(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (!file.ends_with(kExtension) || file.size() == kExtension.size()) continue;
    const std::string recording = file.substr(0, file.size() - kExtension.size());
    std::error_code exists;
    if (fs::is_regular_file(folder / recording, exists)) {
      names.insert(recording);
    } else {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
  return names;
}

}  // namespace quindle::app::ConversionMarks
