/*
 * Checks the three parts of writing a log: the time stamp, numbers with fixed decimals, and
 * appending a line to a file. The first two are compared with tables of exact text, under changed
 * time zones and a locale with a decimal comma. Appending works on real files in a temporary
 * folder and returns 0 or an errno value.
 */
#include "platform/foundation/logfile/LogFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "tests/support/Fixtures.h"
#include "tests/support/NumericLocale.h"

namespace quindle::platform::logfile {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::system_clock;

// Sets the process's time zone for one test and puts the old one back.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    // Copied into a string, because the setenv below may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library take up the new TZ; localtime_r is not required to look at the variable
    // again by itself.
    tzset();
  }
  ~TimeZone() {
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::string old_;
};

TEST(LogFileTimestamp, LocalTimeWithMilliseconds) {
  // 2026-12-10 15:06:42.137 UTC
  const system_clock::time_point example{milliseconds(1796915202137)};
  struct Case {
    const char* name;
    const char* zone;
    system_clock::time_point when;
    std::string want;
  };
  // POSIX zone strings count hours west of Greenwich, so CET-1 is one hour ahead of UTC and XST14
  // fourteen behind: 15:06 becomes 01:06. One millisecond before the epoch must round down to
  // second -1 plus 999 ms; cutting toward zero would give second 0 and -1 ms.
  const Case cases[] = {
      {"UTC", "UTC0", example, "2026-12-10 15:06:42.137"},
      {"an hour east", "CET-1", example, "2026-12-10 16:06:42.137"},
      {"west across midnight", "XST14", example, "2026-12-10 01:06:42.137"},
      {"sub-millisecond part is cut, not rounded", "UTC0", example + std::chrono::microseconds(999),
       "2026-12-10 15:06:42.137"},
      {"the epoch", "UTC0", system_clock::time_point{}, "1970-01-01 00:00:00.000"},
      {"just before the epoch", "UTC0", system_clock::time_point{} - milliseconds(1), "1969-12-31 23:59:59.999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimeZone zone(c.zone);
    EXPECT_EQ(timestamp(c.when), c.want);
  }
}

struct FixedCase {
  double value;
  int decimals;
  std::string want;
};
// 0.25, 2.5 and -1.25 are exact in binary and so are true halves: they become 0.2, 2 and -1.2.
// 0.0016 is no half and rounds up to 0.002.
const FixedCase kFixedCases[] = {
    {0.1, 1, "0.1"},
    {0.05, 1, "0.1"},  // 0.05 is a little above 0.05 in binary
    {0.25, 1, "0.2"},
    {2.5, 0, "2"},  // exact halves go to the even digit, as printf's do
    {3.5, 0, "4"},
    {-1.25, 1, "-1.2"},
    {0.0016, 3, "0.002"},
    {12345.678, 1, "12345.7"},
    {std::numeric_limits<double>::infinity(), 0, "inf"},
    {-std::numeric_limits<double>::infinity(), 1, "-inf"},
};

TEST(LogFileFixed, RoundsLikePrintf) {
  for (const auto& c : kFixedCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(fixed(c.value, c.decimals), c.want);
    char printed[64];
    std::snprintf(printed, sizeof printed, "%.*f", c.decimals, c.value);
    EXPECT_EQ(fixed(c.value, c.decimals), printed);
  }
  // Only "nan" is searched for, since a sign in front of it may differ.
  EXPECT_NE(fixed(std::numeric_limits<double>::quiet_NaN(), 1).find("nan"), std::string::npos);
}

// There is no comparison with snprintf here: it follows the locale and would write a comma.
TEST(LogFileFixed, KeepsThePointUnderACommaLocale) {
  const quindle::testsupport::CommaDecimalLocale comma;
  if (!comma.active()) QUINDLE_FIXTURE_MISSING() << comma.reason();
  for (const auto& c : kFixedCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(fixed(c.value, c.decimals), c.want);
  }
}

class LogFileAppend : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/logfile_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

TEST_F(LogFileAppend, AppendsWholeLinesAndReportsWhyItCouldNot) {
  const fs::path file = dir_ / "tarnwick.log";
  // Without leave to create the file, a missing one is an error and stays missing.
  EXPECT_EQ(appendLine(file, "first\n", Create::no), ENOENT);
  EXPECT_FALSE(fs::exists(file));

  EXPECT_EQ(appendLine(file, "first\n", Create::yes), 0);
  EXPECT_EQ(appendLine(file, "second\n", Create::no), 0);
  EXPECT_EQ(read(file), "first\nsecond\n");

  fs::create_directories(dir_ / "folder");
  EXPECT_EQ(appendLine(dir_ / "folder", "x\n", Create::yes), EISDIR);
  EXPECT_EQ(appendLine(dir_ / "missing" / "tarnwick.log", "x\n", Create::yes), ENOENT);
  // /dev/full accepts being opened but fails every write with ENOSPC, which stands in for a full
  // disk.
  EXPECT_EQ(appendLine("/dev/full", "x\n", Create::no), ENOSPC);
}

}  // namespace
}  // namespace quindle::platform::logfile
