// The states the window test and the documentation pictures put the main window in, set directly on the
// real models: a file job's fields, the sample transcript, and the window test's fourteen steps. One
// staging for both, so that the pictures show what the window test went through. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/files/FileJobModel.h"
#include "core/Transcript.h"

namespace quindle::app {

class AppState;
class NotificationBus;

// A file job's shown state; every field left out is empty, 0 or absent.
struct StagedJob {
  FileJobModel::Stage stage;
  std::string fileName;
  int step = 0;
  double fraction = 0;
  std::string stepText;
  std::string remainingText;
  std::optional<core::Transcript> transcript;
  std::optional<std::filesystem::path> savedWithNames;
};

// Sets the job's stage, file name, step, fraction, step text, remaining text and transcript, in this order;
// with a transcript the names become its names filled up with empty ones to its speaker count (without
// one they stay); the page with names where one is given.
void stageJob(FileJobModel& job, const StagedJob& state);

// The window test's sample transcript (three speakers, four lines), as JSON, and decoded anew.
[[nodiscard]] std::string_view sampleTranscriptJSON();
[[nodiscard]] std::optional<core::Transcript> sampleTranscript();
// A transcript file in the JSON form; nothing when it cannot be read or does not decode.
[[nodiscard]] std::optional<core::Transcript> readTranscript(const std::filesystem::path& file);

// The window test's fourteen steps. `showTab` stores "mainTab" and lets the main view follow it.
[[nodiscard]] std::vector<std::function<void()>> windowTestSteps(AppState& state, FileJobModel& job,
                                                                 NotificationBus& notifications,
                                                                 std::function<void(int tab)> showTab);

}  // namespace quindle::app
