#pragma once
// The diarizer's own failure enumeration. It lives beside the model-memory utilities because they
// raise it and sit below the diarizer; the diarizer throws and catches this same type.
// Thrown as an exception; what() and errorDescription() give the case's description.
#include <stdexcept>
#include <string>

namespace quindle::models {

class DiarizerError : public std::runtime_error {
 public:
  enum class Case {
    processingFailed,
    notInitialized,
    modelDownloadFailed,
    embeddingExtractionFailed,
    invalidAudioData,
    memoryAllocationFailed,
    invalidArrayBounds,
  };

  static DiarizerError processingFailed(std::string detail);
  static DiarizerError notInitialized();
  static DiarizerError modelDownloadFailed();
  static DiarizerError embeddingExtractionFailed();
  static DiarizerError invalidAudioData();
  static DiarizerError memoryAllocationFailed();
  static DiarizerError invalidArrayBounds();

  [[nodiscard]] Case errorCase() const noexcept { return case_; }
  // The payload of processingFailed; empty for the other cases.
  [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
  [[nodiscard]] std::string errorDescription() const { return what(); }

  friend bool operator==(const DiarizerError& a, const DiarizerError& b) noexcept {
    return a.case_ == b.case_ && a.detail_ == b.detail_;
  }

 private:
  DiarizerError(Case c, std::string description, std::string detail = {});

  Case case_;
  std::string detail_;
};

}  // namespace quindle::models
