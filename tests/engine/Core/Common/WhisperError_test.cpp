/*
 * Checks that errors compare by kind and message, and that reading an error's description also
 * logs it. The second test collects the shared logger's output in a local vector, so it must
 * remove its callback before that vector is destroyed.
 */
#include "engine/Core/Common/WhisperError.h"

#include "engine/Core/Common/Logging.h"

#include <gtest/gtest.h>

using quindle::engine::Logging;
using quindle::engine::WhisperError;

namespace {

TEST(WhisperError, EqualityNeedsTheSameCaseAndMessage) {
  EXPECT_EQ(WhisperError::decodingFailed("Decoding failed"), WhisperError::decodingFailed("Decoding failed"));
  EXPECT_NE(WhisperError::decodingFailed("Decoding failed"), WhisperError::transcriptionFailed("Decoding failed"));
  EXPECT_NE(WhisperError::decodingFailed("Decoding failed"), WhisperError::decodingFailed("Language detection failed"));
}

TEST(WhisperError, EveryReadOfTheDescriptionLogsTheMessage) {
  std::vector<std::string> lines;
  // The description is logged as an error, so this level is enough; at none the lines would be
  // dropped.
  Logging::shared().setLogLevel(Logging::LogLevel::error);
  Logging::shared().setLoggingCallback([&](const std::string& m) { lines.push_back(m); });

  const std::string path = "/tmp/missing file.wav";
  const auto error = WhisperError::loadAudioFailed("Resource path does not exist " + path);
  EXPECT_EQ(error.errorDescription(), "Resource path does not exist /tmp/missing file.wav");
  try {
    throw error;
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Resource path does not exist /tmp/missing file.wav");
  }
  // One line comes from errorDescription() and one from what().
  EXPECT_EQ(lines, (std::vector<std::string>(2, "Resource path does not exist /tmp/missing file.wav")));

  lines.clear();
  EXPECT_EQ(WhisperError::microphoneUnavailable("").errorDescription(), "");
  // An empty message is still logged, as an empty line.
  EXPECT_EQ(lines, std::vector<std::string>{""});

  lines.clear();
  EXPECT_EQ(error.message(), error.errorDescription().c_str());
  EXPECT_EQ(lines.size(), 1u);  // message() itself does not log

  Logging::shared().setLoggingCallback({});
  Logging::shared().setLogLevel(Logging::LogLevel::none);
}

}  // namespace
