/*
 * Turns values into values: a stage and a meeting flag into a panel, times into clock text, a step
 * number into row flags, two optional paths into one. The functions keep no state and do not call
 * one another, so they can run in any order.
 */
#include "app/windows/file/FileAreaState.h"

#include <chrono>
#include <cstdio>

namespace quindle::app {

FilePanel choosePanel(const FileJobModel::Stage& stage, bool meetingActive) {
  if (meetingActive) return FilePanel::meeting;
  switch (stage.kind) {
    case FileJobModel::Stage::Kind::idle:
      return FilePanel::drop;
    case FileJobModel::Stage::Kind::working:
      return FilePanel::working;
    case FileJobModel::Stage::Kind::naming:
      return FilePanel::naming;
    case FileJobModel::Stage::Kind::saved:
      return FilePanel::saved;
    case FileJobModel::Stage::Kind::failed:
      return FilePanel::failed;
  }
  return FilePanel::drop;
}

std::string meetingClock(std::optional<FileJobModel::Date> startedAt, FileJobModel::Date now) {
  long long seconds = 0;
  // A clock set back under a running meeting would give a negative time; it shows the start instead.
  if (startedAt && now > *startedAt) {
    seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *startedAt).count();
  }
  const long long hours = seconds / 3600;
  // Whole minutes less those already counted as hours: 3725 seconds give 1 hour, 62 - 60 = 2
  // minutes and 5 seconds, shown as 1:02:05.
  const long long minutes = seconds / 60 - hours * 60;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", hours, minutes, seconds % 60);
  return buffer;
}

std::array<StepRowState, 4> stepRows(int step, bool meeting) {
  // Rows before the step are done and the row at the step is active: step 2 ticks the first two
  // and marks "Stimmen trennen".
  return {{
      {step > 0, step == 0, meeting ? "Aufnahme lesen" : "Datei lesen"},
      {step > 1, step == 1, "Text erkennen, Stück für Stück an den Pausen"},
      {step > 2, step == 2, "Stimmen trennen"},
      {false, step == 3, "Seite speichern"},
  }};
}

std::optional<std::filesystem::path> savedPage(const std::optional<std::filesystem::path>& withNames,
                                               const std::optional<std::filesystem::path>& withoutNames) {
  return withNames ? withNames : withoutNames;
}

}  // namespace quindle::app
