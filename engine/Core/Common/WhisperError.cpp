/*
 * Turns an error into text for its readers: the description is logged on each read, and the
 * generic exception text goes through that same logging path, so both leave a trace.
 */
#include "engine/Core/Common/WhisperError.h"

#include "engine/Core/Common/Logging.h"

namespace quindle::engine {

const std::string& WhisperError::errorDescription() const {
  Logging::error(message_);
  return message_;
}

const char* WhisperError::what() const noexcept {
  // Building the log line allocates and a host callback may throw; an exception leaving this
  // noexcept function would end the process. Either way the pointer lives only as long as this
  // error.
  try {
    return errorDescription().c_str();
  } catch (...) {
    return message_.c_str();
  }
}

std::string_view WhisperError::caseName(Case errorCase) noexcept {
  switch (errorCase) {
    case Case::tokenizerUnavailable:
      return "tokenizerUnavailable";
    case Case::modelsUnavailable:
      return "modelsUnavailable";
    case Case::prefillFailed:
      return "prefillFailed";
    case Case::audioProcessingFailed:
      return "audioProcessingFailed";
    case Case::decodingLogitsFailed:
      return "decodingLogitsFailed";
    case Case::segmentingFailed:
      return "segmentingFailed";
    case Case::loadAudioFailed:
      return "loadAudioFailed";
    case Case::prepareDecoderInputsFailed:
      return "prepareDecoderInputsFailed";
    case Case::transcriptionFailed:
      return "transcriptionFailed";
    case Case::decodingFailed:
      return "decodingFailed";
    case Case::microphoneUnavailable:
      return "microphoneUnavailable";
  }
  // Reached only for a value cast from outside the enumerators.
  return "unknown";
}

}  // namespace quindle::engine
