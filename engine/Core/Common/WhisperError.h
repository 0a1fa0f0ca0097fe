// The one error type the engine raises itself: eleven cases, each carrying its message.
//
// Thrown as an exception. Reading the description (`errorDescription()`, and `what()`, which is the
// generic description) writes the message to the engine log at error level every time, as the engine's
// callers rely on errors leaving a trace in the log. `message()` returns it without logging.
// Two errors are equal when they are the same case with the same message.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace quindle::engine {

class WhisperError : public std::exception {
 public:
  enum class Case {
    tokenizerUnavailable,
    modelsUnavailable,
    prefillFailed,
    audioProcessingFailed,
    decodingLogitsFailed,
    segmentingFailed,
    loadAudioFailed,
    prepareDecoderInputsFailed,
    transcriptionFailed,
    decodingFailed,
    microphoneUnavailable,
  };

  WhisperError(Case errorCase, std::string message) : case_(errorCase), message_(std::move(message)) {}

  static WhisperError tokenizerUnavailable(std::string message) {
    return {Case::tokenizerUnavailable, std::move(message)};
  }
  static WhisperError modelsUnavailable(std::string message) { return {Case::modelsUnavailable, std::move(message)}; }
  static WhisperError prefillFailed(std::string message) { return {Case::prefillFailed, std::move(message)}; }
  static WhisperError audioProcessingFailed(std::string message) {
    return {Case::audioProcessingFailed, std::move(message)};
  }
  static WhisperError decodingLogitsFailed(std::string message) {
    return {Case::decodingLogitsFailed, std::move(message)};
  }
  static WhisperError segmentingFailed(std::string message) { return {Case::segmentingFailed, std::move(message)}; }
  static WhisperError loadAudioFailed(std::string message) { return {Case::loadAudioFailed, std::move(message)}; }
  static WhisperError prepareDecoderInputsFailed(std::string message) {
    return {Case::prepareDecoderInputsFailed, std::move(message)};
  }
  static WhisperError transcriptionFailed(std::string message) {
    return {Case::transcriptionFailed, std::move(message)};
  }
  static WhisperError decodingFailed(std::string message) { return {Case::decodingFailed, std::move(message)}; }
  static WhisperError microphoneUnavailable(std::string message) {
    return {Case::microphoneUnavailable, std::move(message)};
  }

  [[nodiscard]] Case errorCase() const noexcept { return case_; }
  // The message, without logging.
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  // The message, logged at error level first.
  [[nodiscard]] const std::string& errorDescription() const;
  // Same as errorDescription(); logging failures are swallowed.
  [[nodiscard]] const char* what() const noexcept override;

  // The case's name, such as "decodingFailed".
  [[nodiscard]] static std::string_view caseName(Case errorCase) noexcept;

  friend bool operator==(const WhisperError& a, const WhisperError& b) noexcept {
    return a.case_ == b.case_ && a.message_ == b.message_;
  }

 private:
  Case case_;
  std::string message_;
};

}  // namespace quindle::engine
