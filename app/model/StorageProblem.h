// What the user is told when a recording or the history could not be put on disk: one wording for the
// field and the log, so that a full disk reads the same wherever it shows.
#pragma once

#include <string>
#include <system_error>

namespace quindle::app {

// Whether a failed write means that no space is left: the disk, the user's quota or the file size limit.
[[nodiscard]] bool noSpace(const std::error_code& error);

// What a recording that could not be kept says, localised: "Kein Speicherplatz: die Aufnahme konnte nicht
// gesichert werden" when the disk is full, else that recordings are not kept.
[[nodiscard]] std::string recordingProblem(const std::error_code& error);

}  // namespace quindle::app
