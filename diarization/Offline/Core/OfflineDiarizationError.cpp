/*
 * Builds the offline diarizer's errors: each factory pairs a case with its fixed message prefix
 * and hands the payload to the one private constructor.
 */
#include "diarization/Offline/Core/OfflineDiarizationError.h"

#include <utility>

namespace quindle::diarization {

// The base class is initialised first, so the message is joined from detail while it is still
// whole; only afterwards is detail moved into the member. Moving it any earlier would lose the
// payload from what().
OfflineDiarizationError::OfflineDiarizationError(Case c, const char* prefix, std::string detail)
    : std::runtime_error(prefix + detail), case_(c), detail_(std::move(detail)) {}

OfflineDiarizationError OfflineDiarizationError::modelNotLoaded(std::string detail) {
  return {Case::modelNotLoaded, "Model not loaded: ", std::move(detail)};
}

OfflineDiarizationError OfflineDiarizationError::invalidConfiguration(std::string detail) {
  return {Case::invalidConfiguration, "Invalid configuration: ", std::move(detail)};
}

OfflineDiarizationError OfflineDiarizationError::invalidBatchSize(std::string detail) {
  return {Case::invalidBatchSize, "Invalid batch size: ", std::move(detail)};
}

OfflineDiarizationError OfflineDiarizationError::processingFailed(std::string detail) {
  return {Case::processingFailed, "Processing failed: ", std::move(detail)};
}

OfflineDiarizationError OfflineDiarizationError::exportFailed(std::string detail) {
  return {Case::exportFailed, "Failed to export data: ", std::move(detail)};
}

OfflineDiarizationError OfflineDiarizationError::noSpeechDetected() {
  // With an empty payload the message is just the prefix, which is why this prefix has no trailing
  // colon.
  return {Case::noSpeechDetected, "No speech detected in audio", {}};
}

}  // namespace quindle::diarization
