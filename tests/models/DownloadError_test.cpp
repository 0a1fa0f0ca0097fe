/*
 * Pins the message texts and payloads of DownloadError and the default limits of DownloadConfig.
 * The errors are built through static factories and what() is compared word for word, so a new
 * wording has to be changed here as well; the retry test quotes the stalled text too.
 */
#include "models/Download/DownloadError.h"

#include <gtest/gtest.h>

#include "models/Download/DownloadConfig.h"
#include "models/Download/PlatformError.h"

namespace quindle::models {
namespace {

// The stall window is cut, not rounded: 120.9 gives 120s and 0.3 gives 0s. Missing names are
// joined with a comma and a space, and an empty list leaves the text ending in the space after the
// colon.
TEST(DownloadError, EveryCaseHasItsMessage) {
  struct Case {
    const char* name;
    DownloadError error;
    std::string message;
  } cases[] = {
      {"rate limited, status left out", DownloadError::rateLimited(429, "slow down"),
       "Hugging Face rate limit encountered: slow down"},
      {"download failed", DownloadError::downloadFailed("a/b.bin", std::make_exception_ptr(PlatformError::http(404))),
       "Failed to download a/b.bin: The server answered with HTTP status 404."},
      {"model not found", DownloadError::modelNotFound("X.mlmodelc"), "Model file not found: X.mlmodelc"},
      {"html", DownloadError::htmlErrorResponse("Embedding.mlmodelc", "<html>"),
       "HuggingFace returned HTML instead of JSON for Embedding.mlmodelc (rate limit or server issue): <html>"},
      {"invalid artifact", DownloadError::invalidArtifact("p.json", "empty file"),
       "Downloaded artifact for p.json is invalid (empty file); refusing to cache it."},
      {"stall window cut to whole seconds", DownloadError::stalled("w.bin", 120.9),
       "Download of w.bin stalled (no meaningful progress for 120s); cancelled for retry."},
      {"stall window below one second", DownloadError::stalled("w.bin", 0.3),
       "Download of w.bin stalled (no meaningful progress for 0s); cancelled for retry."},
      {"offline", DownloadError::networkDisabled("download(speaker-diarization)"),
       "Kelvarra offline mode: download(speaker-diarization) blocked"},
      {"missing, two names", DownloadError::modelMissing("speaker-diarization", {"A.mlmodelc", "b.json"}),
       "Kelvarra offline mode: required models missing for speaker-diarization: A.mlmodelc, b.json"},
      {"missing, no names", DownloadError::modelMissing("speaker-diarization", {}),
       "Kelvarra offline mode: required models missing for speaker-diarization: "},
      {"invalid response", DownloadError::invalidResponse(), "Received an invalid response from Hugging Face."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string(c.error.what()), c.message);
  }
}

// Payload fields can hold what the message leaves out: the status of a rate limit is absent from
// its text but stays readable through statusCode().
TEST(DownloadError, KeepsItsPayload) {
  auto e = DownloadError::rateLimited(503, "m");
  EXPECT_EQ(e.kind(), DownloadError::Case::rateLimited);
  EXPECT_EQ(e.statusCode(), 503);
  auto f = DownloadError::downloadFailed("p", std::make_exception_ptr(PlatformError::http(502)));
  try {
    // An exception_ptr gives no direct access to its object, so the inner error is rethrown to
    // reach its domain and code. For an HTTP error the code is the status itself.
    std::rethrow_exception(f.underlying());
  } catch (const PlatformError& p) {
    EXPECT_EQ(p.domain(), "HTTP");
    EXPECT_EQ(p.code(), 502);
  }
}

TEST(DownloadConfig, Defaults) {
  const auto d = DownloadConfig::defaults();
  EXPECT_EQ(d.timeout, 1800);
  // 1024 * 1024 bytes. Over the 120 s window this asks for about 8.7 kB per second.
  EXPECT_EQ(d.minStallBytes, 1048576);
  EXPECT_EQ(d.stallWindow, 120);
  EXPECT_EQ(d.maxConcurrentFiles, 4);
}

}  // namespace
}  // namespace quindle::models
