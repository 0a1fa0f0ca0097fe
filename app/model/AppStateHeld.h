// A recording of the dictation model whose file could not take it whole — no space left when it began, or
// the disk filled during it — held in memory until space returns. Main thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/model/AppState.h"

namespace quindle::app {

struct AppState::HeldRecording {
  std::vector<float> samples;                     // the whole recording
  std::chrono::system_clock::time_point started;  // names a new file
  std::optional<std::string> file;                // the file the disk cut short, completed in place
  std::optional<Uuid> entry;                      // the entry that is to name the file, once made
  std::optional<std::string> written;             // the file's name, once the recording is on disk whole
};

}  // namespace quindle::app
