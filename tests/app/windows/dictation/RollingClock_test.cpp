// The recording clock's rolling digits: where each character stands as the roll goes on, which ones move,
// the roll's ease over time, and a clock that is left with no timer and the new text at rest once a roll is
// over. Writes a picture taken during a roll, for looking at.
#include "app/windows/dictation/RollingClock.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>

#include <filesystem>
#include <string>

#include "app/windows/dictation/DigitRoll.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/app/windows/main/MainFixture.h"
#include "tests/support/QtTestApp.h"

namespace quindle::app {
namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

// Offsets in lines of the characters that move; the others must stay at 0.
struct Expected {
  QChar from, to;
  bool rolls;
};

void expectColumns(const DigitRoll& roll, double progress, const std::vector<Expected>& expected) {
  const std::vector<DigitRoll::Column> columns = roll.columns(progress);
  ASSERT_EQ(columns.size(), expected.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(columns[i].from, expected[i].from);
    EXPECT_EQ(columns[i].to, expected[i].to);
    EXPECT_EQ(columns[i].rolls, expected[i].rolls);
    EXPECT_DOUBLE_EQ(columns[i].fromOffset, expected[i].rolls ? -progress : 0.0);
    EXPECT_DOUBLE_EQ(columns[i].toOffset, expected[i].rolls ? 1 - progress : 0.0);
  }
}

TEST(DigitRoll, OnlyChangedDigitsMoveUpOneLineAsTheRollGoesOn) {
  struct Case {
    const char* from;
    const char* to;
    std::vector<Expected> columns;
  };
  const Case cases[] = {
      {"0:07", "0:08", {{'0', '0', false}, {':', ':', false}, {'0', '0', false}, {'7', '8', true}}},
      {"0:59", "1:00", {{'0', '1', true}, {':', ':', false}, {'5', '0', true}, {'9', '0', true}}},
      // One more digit: aligned at the right, the new leading digit comes up from below out of nothing.
      {"9:59",
       "10:00",
       {{QChar(), '1', true}, {'9', '0', true}, {':', ':', false}, {'5', '0', true}, {'9', '0', true}}},
  };
  const DigitRoll::Clock::time_point t0{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    DigitRoll roll(QString::fromLatin1(c.from));
    roll.aim(QString::fromLatin1(c.to), t0);
    // 0: the old digit in its place and the new one a line below; 1: the new one in place, the old one a
    // line above; half-way: both half a line up.
    for (const double progress : {0.0, 0.5, 1.0}) {
      SCOPED_TRACE(progress);
      expectColumns(roll, progress, c.columns);
    }
  }
}

TEST(DigitRoll, EasesOutOverAQuarterSecondAndThenRests) {
  const DigitRoll::Clock::time_point t0{};
  DigitRoll roll(QStringLiteral("0:00"));
  EXPECT_FALSE(roll.rolling(t0)) << "nothing rolls before the first change";
  roll.aim(QStringLiteral("0:01"), t0);
  struct Case {
    int ms;
    double progress;  // 1 - (1 - t / 0.25)^3
    bool rolling;
  };
  const Case cases[] = {
      {0, 0, true}, {125, 0.875, true}, {200, 1 - 0.2 * 0.2 * 0.2, true}, {250, 1, false}, {4000, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_NEAR(roll.progress(t0 + milliseconds(c.ms)), c.progress, 1e-12);
    EXPECT_EQ(roll.rolling(t0 + milliseconds(c.ms)), c.rolling);
  }
  // The same text again starts no roll.
  roll.aim(QStringLiteral("0:01"), t0 + milliseconds(1000));
  EXPECT_FALSE(roll.rolling(t0 + milliseconds(1000)));
}

class RollingClockTest : public ::testing::Test, public testing_windows::MainFixture {};

fs::path pictureFolder() {
  const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "pictures" / "main-window";
  fs::create_directories(folder);
  return folder;
}

TEST_F(RollingClockTest, ARollEndsWithTheNewTextAtRestAndNoTimer) {
  RollingClock clock(QStringLiteral("0:59"));
  clock.resize(clock.sizeHint());
  clock.show();
  QApplication::processEvents();
  EXPECT_FALSE(clock.rolling()) << "a clock shown without a change runs nothing";

  clock.setText(QStringLiteral("1:00"));
  EXPECT_EQ(clock.text(), QStringLiteral("1:00"));
  EXPECT_TRUE(clock.rolling());
  // For looking at: a picture some way into the roll (how far depends on the machine's load).
  const auto started = DigitRoll::Clock::now();
  testing::runLoopUntil([&] { return DigitRoll::Clock::now() - started >= milliseconds(40); });
  const fs::path file = pictureFolder() / "clock_rolling_0-59_to_1-00.png";
  EXPECT_TRUE(clock.grab().toImage().scaled(clock.size() * 8).save(QString::fromStdString(file.string())));

  ASSERT_TRUE(testing::runLoopUntil([&] { return !clock.rolling(); }));
  RollingClock still(QStringLiteral("1:00"));
  still.resize(clock.size());
  EXPECT_EQ(clock.grab().toImage(), still.grab().toImage()) << "the digits stop exactly in their places";
}

}  // namespace
}  // namespace quindle::app
