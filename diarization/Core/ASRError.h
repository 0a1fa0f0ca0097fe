#pragma once
// The speech-recognition error enumeration the diarizer shares with its speech side; the VBx step
// raises processingFailed when a size does not fit its numeric routines. Thrown as an exception;
// what() and errorDescription() give the case's description.
#include <exception>
#include <stdexcept>
#include <string>

namespace quindle::diarization {

class ASRError : public std::runtime_error {
 public:
  enum class Case {
    processingFailed,
    unsupportedPlatform,
    streamingConversionFailed,
    fileAccessFailed,
    encoderInstantiationFailed,
    notInitialized,
    invalidAudioData,
    modelLoadFailed,
  };

  static ASRError processingFailed(std::string detail);
  static ASRError unsupportedPlatform(std::string detail);
  // `underlying` is described by its what(), or as an unknown error when it is not a std::exception.
  static ASRError streamingConversionFailed(std::exception_ptr underlying);
  static ASRError fileAccessFailed(std::string path, std::exception_ptr underlying);
  static ASRError encoderInstantiationFailed(std::string detail);
  static ASRError notInitialized();
  static ASRError invalidAudioData();
  static ASRError modelLoadFailed();

  [[nodiscard]] Case errorCase() const noexcept { return case_; }
  // The text payload, or the file path of fileAccessFailed; empty otherwise.
  [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
  [[nodiscard]] std::exception_ptr underlying() const noexcept { return underlying_; }
  [[nodiscard]] std::string errorDescription() const { return what(); }

 private:
  ASRError(Case c, std::string description, std::string detail = {}, std::exception_ptr underlying = {});

  Case case_;
  std::string detail_;
  std::exception_ptr underlying_;
};

}  // namespace quindle::diarization
