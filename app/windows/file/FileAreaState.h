// app/windows/file/: the main window's file area — its drop, working, naming, saved and failed panels over
// the one FileJobModel, the meeting panel, the file dialog and drops from a file manager. May use every
// concern but entry/.
//
// What the file area shows, decided from the model's values alone: which panel, the meeting clock, the
// four step rows and the page the saved panel's buttons act on. Plain functions; no widgets.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "app/files/FileJobModel.h"

namespace quindle::app {

enum class FilePanel { meeting, drop, working, naming, saved, failed };

// A running meeting covers every stage; otherwise the stage picks the panel.
[[nodiscard]] FilePanel choosePanel(const FileJobModel::Stage& stage, bool meetingActive);

// "h:mm:ss" of whole seconds since the start, hours not padded; a missing or future start shows 0:00:00.
[[nodiscard]] std::string meetingClock(std::optional<FileJobModel::Date> startedAt, FileJobModel::Date now);

struct StepRowState {
  bool done = false;
  bool active = false;
  std::string text;  // the German key
  friend bool operator==(const StepRowState&, const StepRowState&) = default;
};
// The four rows for the model's step: reading (the file, or a meeting's recording), recognising,
// separating voices, saving (never done).
[[nodiscard]] std::array<StepRowState, 4> stepRows(int step, bool meeting = false);

// The page "Seite öffnen" and the reveal act on: the one with names when written, else the one without.
[[nodiscard]] std::optional<std::filesystem::path> savedPage(const std::optional<std::filesystem::path>& withNames,
                                                             const std::optional<std::filesystem::path>& withoutNames);

}  // namespace quindle::app
