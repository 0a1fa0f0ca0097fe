// The file dialog "Audiodatei wählen" behind a seam: the file area asks for one file and is called back
// with it; cancelling calls nothing. DesktopFileChooser shows the desktop's own chooser through the
// FileChooser portal, else QtFileChooser's non-blocking QFileDialog; tests answer in its place. Main thread
// only.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quindle::app {

class FileChooser {
 public:
  using Chosen = std::function<void(const std::filesystem::path&)>;
  virtual ~FileChooser() = default;
  // Asks for one audio or video file; returns at once.
  virtual void choose(Chosen chosen) = 0;
};

// The dialog's filter: one entry listing every accepted extension in both cases, as the dialog matches
// names case-sensitively, e.g. "Audio- und Videodateien (*.m4a *.M4A …)".
[[nodiscard]] std::string audioFileFilter();
// The filter's name and its patterns apart, as the desktop's chooser takes them.
[[nodiscard]] std::string audioFileFilterName();
[[nodiscard]] std::vector<std::string> audioFilePatterns();

// Where the chooser starts: the first of `preferred` (the user's Music, then Downloads folder) that is a
// folder, else `home`. Never the process's working folder, which is wherever the desktop started it.
[[nodiscard]] std::filesystem::path chooserStartFolder(const std::vector<std::filesystem::path>& preferred,
                                                       const std::filesystem::path& home);

}  // namespace quindle::app
