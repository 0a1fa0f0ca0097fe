/*
 * Describes how far a model operation has got, as an overall fraction and the phase it is in. The
 * phase factories leave the fields their kind does not use at zero or empty, so the defaulted
 * comparisons do not trip over leftovers.
 */
#pragma once
#include <string>

namespace quindle::models {

struct DownloadPhase {
  enum class Kind { downloading, compiling, listing };
  Kind kind = Kind::listing;
  int completedFiles = 0;  // downloading
  int totalFiles = 0;      // downloading
  std::string modelName;   // compiling

  static DownloadPhase downloading(int completedFiles, int totalFiles) {
    return DownloadPhase{Kind::downloading, completedFiles, totalFiles, {}};
  }
  static DownloadPhase compiling(std::string modelName) {
    return DownloadPhase{Kind::compiling, 0, 0, std::move(modelName)};
  }
  static DownloadPhase listing() { return DownloadPhase{}; }
  bool operator==(const DownloadPhase&) const = default;
};

struct DownloadProgress {
  double fractionCompleted = 0;  // 0 to 1 over the whole operation
  DownloadPhase phase;
  bool operator==(const DownloadProgress&) const = default;
};

}  // namespace quindle::models
