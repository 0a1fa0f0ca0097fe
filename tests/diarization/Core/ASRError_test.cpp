/*
 * Builds errors through the factories of ASRError and compares the case and the description of
 * each with a table of expected values.
 */
#include "diarization/Core/ASRError.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quindle::diarization {
namespace {

TEST(ASRError, EveryCaseDescribesItself) {
  using C = ASRError::Case;
  // The cause travels as an exception_ptr. For a std::exception the description must end with its
  // what(), here "permission denied", after the prefix of the case.
  const auto io = std::make_exception_ptr(std::runtime_error("permission denied"));
  // One row wraps the int 42 instead of an exception object. It has no what() to read, so its
  // description must end in "unknown error".
  struct Row {
    ASRError error;
    C expected;
    std::string description;
  } rows[] = {
      {ASRError::processingFailed("VBx frame count exceeds supported range"), C::processingFailed,
       "ASR processing failed: VBx frame count exceeds supported range"},
      {ASRError::unsupportedPlatform("needs a newer system"), C::unsupportedPlatform, "needs a newer system"},
      {ASRError::streamingConversionFailed(io), C::streamingConversionFailed,
       "Streaming audio conversion failed: permission denied"},
      {ASRError::streamingConversionFailed(std::make_exception_ptr(42)), C::streamingConversionFailed,
       "Streaming audio conversion failed: unknown error"},
      {ASRError::fileAccessFailed("/tmp/a.wav", io), C::fileAccessFailed,
       "Failed to access audio file at /tmp/a.wav: permission denied"},
      {ASRError::encoderInstantiationFailed("x"), C::encoderInstantiationFailed,
       "Encoder ANE program failed to instantiate: x"},
      {ASRError::invalidAudioData(), C::invalidAudioData,
       "Invalid audio data provided. Must be at least 300ms of 16kHz audio."},
  };
  for (const auto& row : rows) {
    // The loop runs the same two expectations for each row, so the trace is what tells a failing
    // row from the others.
    SCOPED_TRACE(row.description);
    EXPECT_EQ(row.error.errorCase(), row.expected);
    EXPECT_EQ(row.error.errorDescription(), row.description);
  }
  // Their wording is our own; they only have to say something.
  EXPECT_FALSE(ASRError::notInitialized().errorDescription().empty());
  EXPECT_FALSE(ASRError::modelLoadFailed().errorDescription().empty());
}

}  // namespace
}  // namespace quindle::diarization
