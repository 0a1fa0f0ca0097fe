// What a drop or a choice hands the file area, checked before a job starts: a drop uses only its first
// URL, which must name a local file (a file manager sends text/uri-list with percent-encoded file:// URLs);
// a folder, a web address, a pipe or device, a vanished, empty or unreadable file is refused with a text
// the failed panel shows, so that nothing reaches the converter that it would hang on or fail late.
// Plain checks on the file system; main thread.
#pragma once

#include <QList>
#include <QUrl>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace quindle::app {

struct DropRefused {
  std::string message;
};
// No URL: nothing happens. A path: start it. A refusal: show its text.
using DropResult = std::variant<std::monostate, std::filesystem::path, DropRefused>;

[[nodiscard]] DropResult droppedFile(const QList<QUrl>& urls);

// Why this file cannot be converted, or nothing when it may go to the model (which still checks its kind).
[[nodiscard]] std::optional<std::string> fileProblem(const std::filesystem::path& file);

}  // namespace quindle::app
