/*
 * Builds the speech-recognition errors: each factory pairs a case with its message and, where it
 * has them, a detail text and the causing exception. All go through the private constructor, which
 * hands the message to std::runtime_error so that what() returns it.
 */
#include "diarization/Core/ASRError.h"

#include <utility>

namespace quindle::diarization {
namespace {

// An exception_ptr can only be examined by rethrowing it. The null check comes first because
// std::rethrow_exception requires a non-null pointer.
std::string describe(const std::exception_ptr& error) {
  if (!error) return "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

ASRError::ASRError(Case c, std::string description, std::string detail, std::exception_ptr underlying)
    : std::runtime_error(std::move(description)),
      case_(c),
      detail_(std::move(detail)),
      underlying_(std::move(underlying)) {}

ASRError ASRError::processingFailed(std::string detail) {
  // The message is built while detail still holds its text; the return statement then moves detail
  // away.
  std::string description = "ASR processing failed: " + detail;
  return {Case::processingFailed, std::move(description), std::move(detail)};
}

ASRError ASRError::unsupportedPlatform(std::string detail) {
  // The detail is the whole message here, so it is copied once and serves as both.
  std::string description = detail;
  return {Case::unsupportedPlatform, std::move(description), std::move(detail)};
}

ASRError ASRError::streamingConversionFailed(std::exception_ptr underlying) {
  // Initialisers in braces are evaluated left to right, so describe() reads the pointer before it
  // is moved. A call in parentheses would not promise that order.
  return {Case::streamingConversionFailed,
          "Streaming audio conversion failed: " + describe(underlying),
          {},
          std::move(underlying)};
}

ASRError ASRError::fileAccessFailed(std::string path, std::exception_ptr underlying) {
  std::string description = "Failed to access audio file at " + path + ": " + describe(underlying);
  return {Case::fileAccessFailed, std::move(description), std::move(path), std::move(underlying)};
}

ASRError ASRError::encoderInstantiationFailed(std::string detail) {
  std::string description = "Encoder ANE program failed to instantiate: " + detail;
  return {Case::encoderInstantiationFailed, std::move(description), std::move(detail)};
}

ASRError ASRError::notInitialized() {
  return {Case::notInitialized, "Speech recognition is not initialized. Load its models first."};
}

ASRError ASRError::invalidAudioData() {
  return {Case::invalidAudioData, "Invalid audio data provided. Must be at least 300ms of 16kHz audio."};
}

ASRError ASRError::modelLoadFailed() {
  return {Case::modelLoadFailed, "Failed to load the speech recognition models."};
}

}  // namespace quindle::diarization
