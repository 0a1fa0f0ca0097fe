// The file dialog "Audiodatei wählen" behind a seam: the file area asks for one file and is called back
// with it; cancelling calls nothing. QtFileChooser shows a non-blocking QFileDialog; tests answer in its
// place. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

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

}  // namespace quindle::app
