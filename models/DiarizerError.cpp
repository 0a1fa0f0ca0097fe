/*
 * Builds the diarizer's exceptions, one factory for each failure case. The factories go through
 * the private constructor, which hands the description to std::runtime_error for what() and keeps
 * the case and detail beside it. Only processingFailed passes a detail; the others leave it empty,
 * so two of them with the same case compare equal.
 */
#include "models/DiarizerError.h"

#include <utility>

namespace quindle::models {

DiarizerError::DiarizerError(Case c, std::string description, std::string detail)
    : std::runtime_error(std::move(description)), case_(c), detail_(std::move(detail)) {}

DiarizerError DiarizerError::processingFailed(std::string detail) {
  // Built before detail is moved into the result: "timeout" gives "Processing failed: timeout".
  std::string description = "Processing failed: " + detail;
  return {Case::processingFailed, std::move(description), std::move(detail)};
}

DiarizerError DiarizerError::notInitialized() {
  return {Case::notInitialized, "Diarization system not initialized. Call initialize() first."};
}

DiarizerError DiarizerError::modelDownloadFailed() {
  return {Case::modelDownloadFailed, "Failed to download required models."};
}

DiarizerError DiarizerError::embeddingExtractionFailed() {
  return {Case::embeddingExtractionFailed, "Failed to extract speaker embedding from audio."};
}

DiarizerError DiarizerError::invalidAudioData() { return {Case::invalidAudioData, "Invalid audio data provided."}; }

DiarizerError DiarizerError::memoryAllocationFailed() {
  return {Case::memoryAllocationFailed, "Failed to allocate ANE-aligned memory."};
}

DiarizerError DiarizerError::invalidArrayBounds() {
  return {Case::invalidArrayBounds, "Array bounds exceeded for zero-copy view."};
}

}  // namespace quindle::models
