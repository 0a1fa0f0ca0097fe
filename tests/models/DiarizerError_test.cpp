/*
 * Checks, from a table of factory calls, that each DiarizerError carries its case and gives the
 * same text through errorDescription and what, and that one thrown and caught as std::exception
 * can still be recognised.
 */
#include "models/DiarizerError.h"

#include <gtest/gtest.h>

#include <string>

namespace quindle::models {
namespace {

TEST(DiarizerError, EveryCaseDescribesItself) {
  using C = DiarizerError::Case;
  struct Row {
    DiarizerError error;
    C errorCase;
    std::string description;
  } rows[] = {
      {DiarizerError::processingFailed("bad window"), C::processingFailed, "Processing failed: bad window"},
      {DiarizerError::processingFailed(""), C::processingFailed, "Processing failed: "},
      {DiarizerError::notInitialized(), C::notInitialized,
       "Diarization system not initialized. Call initialize() first."},
      {DiarizerError::modelDownloadFailed(), C::modelDownloadFailed, "Failed to download required models."},
      {DiarizerError::embeddingExtractionFailed(), C::embeddingExtractionFailed,
       "Failed to extract speaker embedding from audio."},
      {DiarizerError::invalidAudioData(), C::invalidAudioData, "Invalid audio data provided."},
      {DiarizerError::memoryAllocationFailed(), C::memoryAllocationFailed, "Failed to allocate ANE-aligned memory."},
      {DiarizerError::invalidArrayBounds(), C::invalidArrayBounds, "Array bounds exceeded for zero-copy view."},
  };
  for (const auto& r : rows) {
    // The expected text doubles as the label that names the failing row.
    SCOPED_TRACE(r.description);
    EXPECT_EQ(r.error.errorCase(), r.errorCase);
    EXPECT_EQ(r.error.errorDescription(), r.description);
    // Converted to std::string because comparing two char pointers would compare addresses, not
    // text.
    EXPECT_EQ(std::string(r.error.what()), r.description);
  }
}

TEST(DiarizerError, IsCaughtAsAStandardErrorWithItsCaseIntact) {
  try {
    throw DiarizerError::memoryAllocationFailed();
  } catch (const std::exception& e) {
    // Catching by reference keeps the dynamic type, so the cast succeeds; the assertion stops the
    // test before a null pointer is dereferenced.
    const auto* d = dynamic_cast<const DiarizerError*>(&e);
    ASSERT_NE(d, nullptr);
    // Two separately made errors of the same case compare equal.
    EXPECT_EQ(*d, DiarizerError::memoryAllocationFailed());
    EXPECT_FALSE(*d == DiarizerError::invalidArrayBounds());
  }
}

}  // namespace
}  // namespace quindle::models
