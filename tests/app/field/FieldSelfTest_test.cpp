// The self-tests and the documentation picture on Qt's offscreen platform: the click test's lines and
// the preferences it gives back, the countdown trio, and the picture that snapshot() writes alone.
#include "app/field/FieldSelfTest.h"

#include <gtest/gtest.h>
#include <QImage>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/model/Settings.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/json/Json.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;

class SelfTest : public ::testing::Test {
 protected:
  SelfTest() : defaults_(folder_ / "defaults.json"), settings_(defaults_) { testing_field::qtApp(); }

  FieldSelfTest::Context context() {
    return {settings_, defaults_, [this](std::string_view line) { lines_.emplace_back(line); },
            [this](std::string_view line) { log_.emplace_back(line); }};
  }
  static std::set<std::string> files(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  }

  quindle::testing::TempFolder folder_{"field-selftest"};
  platform::defaults::SettingsStore defaults_;
  Settings settings_;
  std::vector<std::string> lines_;
  std::vector<std::string> log_;
};

TEST_F(SelfTest, TheClickTestPassesEveryCheckAndGivesThePreferencesBack) {
  settings_.autoPaste.set(false);
  settings_.pressEnter.set(false);
  settings_.hudAnchor.set("br");
  ASSERT_TRUE(defaults_.set("hudTopLeft", platform::json::Value::array({100.0, 700.0})));
  FieldSelfTest::clickTest(context());
  // The offscreen platform activates every window it shows; whether the panel takes the focus is checked
  // on the test desktop, where a window manager decides (QtFieldPanel_x11_test).
  ASSERT_EQ(lines_.size(), 5u);
  const std::string band = "[windowtest] hud band: Enter ok, Einfügen ok, Abbrechen ok, daneben ok, panel became key: ";
  const std::string tip =
      "[windowtest] tip visible true, directly below field true, clicks pass through true, became key ";
  EXPECT_EQ(lines_[0].substr(0, band.size()), band);
  EXPECT_EQ(lines_[1].substr(0, tip.size()), tip);
  EXPECT_EQ(std::vector<std::string>(lines_.begin() + 2, lines_.end()),
            (std::vector<std::string>{"[windowtest] tip after hide visible: false", "[windowtest] hud drag: ok",
                                      "[windowtest] hud close x: ok"}));
  EXPECT_FALSE(settings_.autoPaste.get());
  EXPECT_FALSE(settings_.pressEnter.get());
  EXPECT_EQ(settings_.hudAnchor.get(), "br");
  EXPECT_EQ(defaults_.object("hudTopLeft"), platform::json::Value::array({100.0, 700.0}));
}

// A clock that moves only when the test waits.
FieldSelfTest::Clock virtualClock(FieldContent::TimePoint& now) {
  return {[&now] { return now; },
          [&now](double s) {
            now += std::chrono::duration_cast<FieldContent::TimePoint::duration>(std::chrono::duration<double>(s));
          }};
}

// Pixels of the accent's text colour in the right part of the field, where the countdown stands.
int countdownInk(const QImage& picture) {
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  const double ratio = image.devicePixelRatio();
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = static_cast<int>(330 * ratio); x < static_cast<int>(405 * ratio); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - 0x6A) < 16 && std::abs(c.green() - 0x3F) < 16 && std::abs(c.blue() - 0x7A) < 16) ++n;
    }
  }
  return n;
}

TEST_F(SelfTest, TheCountdownTestWritesThreeDifferentPicturesTheLastWithoutANumber) {
  FieldContent::TimePoint now{};
  const fs::path out = folder_ / "countdown";
  fs::create_directories(out);
  FieldSelfTest::countdownTest(context(), out, virtualClock(now));
  EXPECT_EQ(lines_, (std::vector<std::string>{"[windowtest] countdown pictures in " + out.string()}));
  const std::vector<std::string> names = {"countdown_0_0.5s.png", "countdown_1_2.5s.png", "countdown_2_4.8s.png"};
  EXPECT_EQ(files(out), std::set<std::string>(names.begin(), names.end()));
  std::vector<QImage> pictures;
  for (const auto& name : names) {
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString((out / name).string()))) << name;
    const double ratio = qApp->devicePixelRatio();
    EXPECT_EQ(image.size(), QSize(static_cast<int>(440 * ratio), static_cast<int>(68 * ratio))) << name;
    pictures.push_back(image);
  }
  EXPECT_NE(pictures[0], pictures[1]);
  EXPECT_NE(pictures[1], pictures[2]);
  EXPECT_GT(countdownInk(pictures[0]), 50);
  EXPECT_GT(countdownInk(pictures[1]), 50);
  EXPECT_EQ(countdownInk(pictures[2]), 0);
}

TEST_F(SelfTest, TheCountdownTestIntoAMissingFolderWritesNothingButSaysWhere) {
  FieldContent::TimePoint now{};
  const fs::path missing = folder_ / "missing";
  FieldSelfTest::countdownTest(context(), missing, virtualClock(now));
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(lines_, (std::vector<std::string>{"[windowtest] countdown pictures in " + missing.string()}));
}

TEST_F(SelfTest, TheSnapshotWritesItsOnePictureAtScaleTwoAndPrintsNothing) {
  const fs::path out = folder_ / "snap";
  fs::create_directories(out);
  ::testing::internal::CaptureStdout();
  FieldSelfTest::snapshot(out);
  FieldSelfTest::snapshot(folder_ / "missing");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(files(out), std::set<std::string>{"12_einblendungen.png"});
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
  QImage image;
  ASSERT_TRUE(image.load(QString::fromStdString((out / "12_einblendungen.png").string())));
  // Every field is 2 pixels a point: the widest row (square, tall and the pill of the user who went
  // away, 440 wide) plus the padding.
  EXPECT_EQ(image.width(), 2 * (136 + 14 + 112 + 14 + 440 + 48));
}

}  // namespace
}  // namespace quindle::app
