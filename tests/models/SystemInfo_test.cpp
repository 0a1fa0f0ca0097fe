#include "models/SystemInfo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/hub/LogCapture.h"

namespace quindle::models {
namespace {

TEST(SystemInfo, TheHostLineHasItsSixPartsInOrder) {
  const std::string line = SystemInfo::summary();
  const char* keys[] = {", arch=", ", chip=", ", cores=", ", mem=", ", rosetta="};
  size_t at = 0;
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    const size_t next = line.find(key, at);
    ASSERT_NE(next, std::string::npos) << line;
    EXPECT_GT(next, at) << "every part has a value";
    at = next + std::string(key).size();
  }
  EXPECT_EQ(line.substr(at), "false");
  EXPECT_THAT(line, ::testing::HasSubstr(SystemInfo::isX86_64 ? ", arch=x86_64," : ", arch=arm64,"));
}

TEST(SystemInfo, MemoryIsFormattedInBase1024) {
  EXPECT_EQ(SystemInfo::formatMemory(16ull << 30), "16 GB");
  EXPECT_EQ(SystemInfo::formatMemory(3ull << 29), "1.5 GB");
  EXPECT_EQ(SystemInfo::formatMemory(512ull << 20), "512 MB");
  EXPECT_EQ(SystemInfo::formatMemory(12), "12 bytes");
}

TEST(SystemInfo, ResidentMemoryIsReadable) {
  auto now = SystemInfo::currentResidentMemoryBytes();
  auto peak = SystemInfo::peakResidentMemoryBytes();
  ASSERT_TRUE(now && peak);
  EXPECT_GT(*now, 0u);
  EXPECT_GE(*peak, *now / 2);
}

TEST(SystemInfoReporter, LogsTheHostLineOncePerProcessAtInfo) {
  testing::LogCapture log;
  AppLogger logger("DownloadUtils");
  ::testing::internal::CaptureStderr();
  SystemInfoReporter::shared().logIfNeeded(logger);
  SystemInfoReporter::shared().logIfNeeded(logger);
  SystemInfo::logOnce(logger);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  auto lines = log.messages(AppLogger::Level::info);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Host environment: " + SystemInfo::summary());
}

}  // namespace
}  // namespace quindle::models
