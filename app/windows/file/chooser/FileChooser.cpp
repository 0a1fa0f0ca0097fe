/*
 * Derives the dialog's filter from the extensions FileJobModel accepts, so a new one there appears
 * in both forms of the filter, and picks the folder to start in.
 */
#include "app/windows/file/chooser/FileChooser.h"

#include <cctype>

#include "app/files/FileJobModel.h"
#include "core/L10n.h"

namespace quindle::app {

std::vector<std::string> audioFilePatterns() {
  std::vector<std::string> patterns;
  for (const std::string_view extension : FileJobModel::acceptedExtensions) {
    std::string upper(extension);
    // std::toupper() is undefined for negative values, hence the cast through unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    patterns.push_back("*." + std::string(extension));
    patterns.push_back("*." + upper);
  }
  return patterns;
}

std::string audioFileFilterName() { return core::T(core::LS("Audio- und Videodateien")); }

std::string audioFileFilter() {
  std::string patterns;
  for (const std::string& p : audioFilePatterns()) {
    if (!patterns.empty()) patterns += ' ';
    patterns += p;
  }
  return audioFileFilterName() + " (" + patterns + ")";
}

std::filesystem::path chooserStartFolder(const std::vector<std::filesystem::path>& preferred,
                                         const std::filesystem::path& home) {
  for (const auto& folder : preferred) {
    // With an error code, a folder that can't be examined doesn't throw but counts as no folder,
    // and the next one is tried.
    std::error_code error;
    if (!folder.empty() && std::filesystem::is_directory(folder, error)) return folder;
  }
  return home;
}

}  // namespace quindle::app
