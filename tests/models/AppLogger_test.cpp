/*
 * Exercises the logger's two outputs: the lines it mirrors to stderr and the entries that go to
 * the system log, which capture_ records. Minimum level, mirroring and default subsystem are
 * process-wide settings, so the fixture sets them again after its tests. Logging tests run their
 * calls inside stderrOf and then look at the captured text, the captured entries or both. The
 * level conversion test needs neither and runs without the fixture.
 */
#include "models/AppLogger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>

#include "platform/foundation/regex/Regex.h"
#include "tests/support/hub/LogCapture.h"

namespace quindle::models {
namespace {

using Level = AppLogger::Level;

// "[HH:MM:SS.mmm] " followed by rest: the time of day with milliseconds.
bool timedLine(const std::string& line, const std::string& rest) {
  const std::string shape = "[dd:dd:dd.ddd] ";
  // Comparing the sizes first keeps line[i] in range below and makes a second mirrored line fail
  // the match.
  if (line.size() != shape.size() + rest.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    // A 'd' in shape stands for one digit. isdigit is undefined for negative values, hence the
    // cast.
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
  }
  return line.substr(shape.size()) == rest;
}

class AppLoggerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Without this reset, a minimum of error set by one test would silence warnings in the next.
    AppLogger::setMinimumLevel(Level::debug);
    AppLogger::setMirrorsToConsole(true);
    AppLogger::setDefaultSubsystem("com.pemberlyn");
  }
  std::string stderrOf(const std::function<void()>& f) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
  }
  testing::LogCapture capture_;
};

TEST_F(AppLoggerTest, WarningsAreMirroredAsOneLineAndInfoIsNot) {
  AppLogger log("DownloadUtils");
  const std::string err = stderrOf([&] {
    log.info("quiet");
    log.notice("also quiet");
    log.warning("Download of a stalled");
  });
  // The whole capture has to equal this one line, so any text from info or notice would fail it
  // too.
  EXPECT_TRUE(timedLine(err, "[WARN] [Kelvarra.DownloadUtils] Download of a stalled\n")) << err;
  const platform::regex::Regex line(
      R"(\A\[\d\d:\d\d:\d\d\.\d{3}\] \[WARN\] \[Kelvarra\.DownloadUtils\] Download of a stalled\n\z)",
      platform::regex::Regex::Case::sensitive);
  EXPECT_TRUE(line.search(err)) << err;
  auto entries = capture_.entries();
  // All three calls reach the system log although just the warning was mirrored.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].level, Level::info);
  EXPECT_EQ(entries[0].message, "quiet");
  EXPECT_EQ(entries[2].subsystem, "com.pemberlyn");
  EXPECT_EQ(entries[2].category, "DownloadUtils");
}

TEST_F(AppLoggerTest, EachMirroredLevelHasItsConsoleName) {
  AppLogger log("X");
  const std::string err = stderrOf([&] {
    log.error("e");
    log.fault("f\nsecond line");
  });
  EXPECT_THAT(err, ::testing::HasSubstr("] [ERROR] [Kelvarra.X] e\n"));
  // A line break inside the message passes through unchanged, and the second line gets no prefix
  // of its own.
  EXPECT_THAT(err, ::testing::EndsWith("] [FAULT] [Kelvarra.X] f\nsecond line\n"));
}

TEST_F(AppLoggerTest, TheMinimumLevelSilencesLowerLevelsEverywhere) {
  AppLogger::setMinimumLevel(Level::error);
  AppLogger log("X");
  const std::string err = stderrOf([&] {
    log.warning("dropped");
    log.fault("kept");
  });
  EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("dropped")));
  EXPECT_THAT(err, ::testing::HasSubstr("[FAULT] [Kelvarra.X] kept"));
  // The dropped warning is absent here too, so the minimum level applies ahead of both outputs.
  EXPECT_EQ(capture_.entries().size(), 1u);
}

TEST_F(AppLoggerTest, WithoutMirroringEntriesStillReachTheSystemLog) {
  AppLogger::setMirrorsToConsole(false);
  AppLogger log("X");
  EXPECT_EQ(stderrOf([&] { log.error("only logged"); }), "");
  EXPECT_EQ(capture_.messages(Level::error), std::vector<std::string>{"only logged"});
}

TEST_F(AppLoggerTest, LoggersKeepTheSubsystemTheyWereMadeWith) {
  AppLogger before("ModelRegistry");
  AppLogger::setDefaultSubsystem("other");
  AppLogger after("ModelRegistry");
  // The default is read when a logger is constructed, so changing it later affects new loggers
  // only.
  EXPECT_EQ(before.subsystem(), "com.pemberlyn");
  EXPECT_EQ(after.subsystem(), "other");
  EXPECT_EQ(AppLogger("s", "c").subsystem(), "s");
}

TEST(AppLoggerLevel, RawValuesAndOrder) {
  EXPECT_EQ(AppLogger::levelFromRaw(3), Level::warning);
  // Numbers without a level give an empty result instead of an invalid enum value.
  EXPECT_FALSE(AppLogger::levelFromRaw(6));
  EXPECT_FALSE(AppLogger::levelFromRaw(-1));
  EXPECT_LT(Level::notice, Level::warning);
}

}  // namespace
}  // namespace quindle::models
