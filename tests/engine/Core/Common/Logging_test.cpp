/*
 * Checks the shared logger: which level lets which message through, how items become text, where
 * the text goes, and how signpost intervals are reported. The logger is one object for the whole
 * process, so the fixture collects its messages through a callback and silences it again after
 * each test. The fixture sets no level on entry; a test that expects messages has to raise it
 * first.
 */
#include "engine/Core/Common/Logging.h"

#include <gtest/gtest.h>

#include <vector>

using quindle::engine::Logging;
using quindle::engine::SignpostEvent;

namespace {

// Counts how often it is turned into text. The count sits behind a pointer, so copies made on the
// way to the logger add to the same number.
struct Counting {
  int* count;
  friend std::ostream& operator<<(std::ostream& out, const Counting& c) {
    ++*c.count;
    return out << "counted";
  }
};

// Installs a capturing callback and restores the shared logger afterwards.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logging::shared().setLoggingCallback([this](const std::string& m) { messages.push_back(m); });
  }
  void TearDown() override {
    // This callback captures the fixture and a test's signpost handler may capture its locals, so
    // neither may stay installed beyond the test.
    Logging::shared().setLoggingCallback({});
    Logging::shared().setSignpostHandler({});
    Logging::shared().setLogLevel(Logging::LogLevel::none);
  }
  std::vector<std::string> messages;
};

TEST_F(LoggingTest, LevelGatesEachKindOfMessage) {
  using L = Logging::LogLevel;
  // A level lets through its own kind of message and the more severe ones: info passes "i" and "e"
  // but not "d".
  const struct {
    L level;
    std::vector<std::string> emitted;
  } cases[] = {
      {L::none, {}},
      {L::error, {"e"}},
      {L::info, {"i", "e"}},
      {L::debug, {"d", "i", "e"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    messages.clear();
    Logging::shared().setLogLevel(c.level);
    Logging::debug("d");
    Logging::info("i");
    Logging::error("e");
    EXPECT_EQ(messages, c.emitted);
  }
}

TEST_F(LoggingTest, ItemsAreJoinedByBlanksInTheirShortestForm) {
  Logging::shared().setLogLevel(Logging::LogLevel::debug);
  Logging::info(1, "a", 2.5);
  // The blank goes between all items, even before one that starts with a comma, hence "51866 ,
  // defaulting" in the expected text.
  Logging::info("Unrecognized vocabulary size:", 51866, ", defaulting to base variant");
  // The float prints as 2.4, not with the extra digits it would show once widened to double; 1.0
  // keeps its fraction and a bool becomes a word.
  Logging::debug(std::string("x"), 2.4f, 1.0, true);
  EXPECT_EQ(messages,
            (std::vector<std::string>{"1 a 2.5", "Unrecognized vocabulary size: 51866 , defaulting to base variant",
                                      "x 2.4 1.0 true"}));
  EXPECT_EQ(Logging::join("-", 1, 2), "1-2");
}

TEST_F(LoggingTest, ItemsBelowTheLevelAreNeverTurnedIntoText) {
  // The level has to be tested before the items are formatted, so that a suppressed message costs
  // no conversion.
  int conversions = 0;
  Logging::shared().setLogLevel(Logging::LogLevel::info);
  Logging::debug(Counting{&conversions});
  EXPECT_EQ(conversions, 0);
  Logging::info(Counting{&conversions});
  EXPECT_EQ(conversions, 1);
  EXPECT_EQ(messages, std::vector<std::string>{"counted"});
}

TEST_F(LoggingTest, MessagesGoToTheCallbackOrElseToStandardError) {
  Logging::shared().setLogLevel(Logging::LogLevel::info);
  testing::internal::CaptureStderr();
  Logging::info("to the callback");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(messages, std::vector<std::string>{"to the callback"});

  // An empty function removes the callback, and messages then go to standard error.
  Logging::shared().setLoggingCallback({});
  testing::internal::CaptureStderr();
  Logging::info("to standard error", 3);
  Logging::debug("dropped");
  // The instance's log() has no level gate.
  Logging::shared().setLogLevel(Logging::LogLevel::none);
  // The argument after the type is the separator, so "a" and 1.5 come out as "a, 1.5".
  Logging::shared().log(Logging::LogType::error, ", ", "a", 1.5);
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(written,
            "com.dovetane.sonarel [Sonarel] info: to standard error 3\n"
            "com.dovetane.sonarel [Sonarel] error: a, 1.5\n");
  // Only the message sent while the callback was installed was collected.
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(LoggingTest, RawLevelValues) {
  // 1 and 4 are the ends of the valid range; the values just outside give an empty optional.
  EXPECT_EQ(Logging::logLevelFromRawValue(1), Logging::LogLevel::debug);
  EXPECT_EQ(Logging::logLevelFromRawValue(4), Logging::LogLevel::none);
  EXPECT_FALSE(Logging::logLevelFromRawValue(0));
  EXPECT_FALSE(Logging::logLevelFromRawValue(5));
}

TEST_F(LoggingTest, SignpostEndedTwiceReportsTheSecondEnd) {
  std::vector<SignpostEvent> events;
  Logging::shared().setSignpostHandler([&](const SignpostEvent& e) { events.push_back(e); });
  auto& signposter = Logging::TranscribeTask::signposter();
  auto interval = Logging::beginSignpost("Decode", signposter);
  // Copied while the interval is still open. Ending the original must also count for the copy, so
  // the ended state cannot be a plain value inside each copy.
  auto copy = interval;
  Logging::endSignpost("Decode", interval, signposter);
  Logging::endSignpost("Decode", copy, signposter);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].phase, SignpostEvent::Phase::begin);
  EXPECT_EQ(events[1].message, "");
  EXPECT_EQ(events[2].message, "[Error] Interval already ended");
  EXPECT_EQ(events[2].category, "TranscribeTask");
  EXPECT_EQ(events[2].subsystem, "com.dovetane.sonarel");
  EXPECT_EQ(events[1].id, events[0].id);
}

TEST_F(LoggingTest, SignpostsAreSilentUnlessEnabledAndBecomeDebugLinesAtDebugLevel) {
  auto& signposter = Logging::FeatureExtractor::signposter();
  // No signpost handler is installed here, so the level alone decides whether an interval leaves a
  // trace.
  Logging::shared().setLogLevel(Logging::LogLevel::info);
  auto quiet = Logging::beginSignpost("ExtractAudioFeatures", signposter);
  Logging::endSignpost("ExtractAudioFeatures", quiet, signposter);
  EXPECT_TRUE(messages.empty());

  Logging::shared().setLogLevel(Logging::LogLevel::debug);
  auto interval = Logging::beginSignpost("ExtractAudioFeatures", signposter);
  Logging::endSignpost("ExtractAudioFeatures", interval, signposter);
  // One line for the begin and one for the end; the end line starts with the interval's name and
  // gives a duration in ms.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].rfind("ExtractAudioFeatures end", 0), 0u) << messages[1];
  EXPECT_NE(messages[1].find(" ms"), std::string::npos) << messages[1];
}

}  // namespace
