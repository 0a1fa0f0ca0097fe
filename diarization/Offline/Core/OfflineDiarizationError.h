#pragma once
// The error type of the whole offline diarizer. Thrown as an exception; what() and
// errorDescription() give the case's prefix followed by its payload.
#include <stdexcept>
#include <string>

namespace quindle::diarization {

class OfflineDiarizationError : public std::runtime_error {
 public:
  enum class Case {
    modelNotLoaded,
    invalidConfiguration,
    invalidBatchSize,
    processingFailed,
    exportFailed,
    noSpeechDetected,
  };

  static OfflineDiarizationError modelNotLoaded(std::string detail);
  static OfflineDiarizationError invalidConfiguration(std::string detail);
  static OfflineDiarizationError invalidBatchSize(std::string detail);
  static OfflineDiarizationError processingFailed(std::string detail);
  static OfflineDiarizationError exportFailed(std::string detail);
  static OfflineDiarizationError noSpeechDetected();

  [[nodiscard]] Case errorCase() const noexcept { return case_; }
  // The payload; empty for noSpeechDetected.
  [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
  [[nodiscard]] std::string errorDescription() const { return what(); }

  friend bool operator==(const OfflineDiarizationError& a, const OfflineDiarizationError& b) noexcept {
    return a.case_ == b.case_ && a.detail_ == b.detail_;
  }

 private:
  OfflineDiarizationError(Case c, const char* prefix, std::string detail);

  Case case_;
  std::string detail_;
};

}  // namespace quindle::diarization
