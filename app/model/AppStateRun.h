// One transcription run of the dictation model, shared between the main thread and the model's worker.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "app/model/AppState.h"

namespace quindle::app {

struct AppState::Run {
  int generation = 0;
  std::optional<std::string> audio;     // the kept recording's file name (set later when it was held in memory)
  std::shared_ptr<HeldRecording> held;  // the recording, while its file does not hold it whole
  double recorded = 0;                  // seconds of the recording
  Scheduler::TimePoint started;
  std::atomic<bool> cancelled{false};
};

}  // namespace quindle::app
