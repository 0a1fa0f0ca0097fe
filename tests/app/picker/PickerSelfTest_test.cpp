// The target picker's self-test and picture on Qt's offscreen platform, and the window test of the real
// executable, which must pass while another instance of the application runs.
#include "app/picker/PickerSelfTest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QImage>

#include <fstream>
#include <string>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "app/picker/TargetList.h"
#include "tests/app/AppProcess.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

constexpr const char* kLine = "[windowtest] Zielliste: offen ok, esc schliesst ok, Taste 0 wählt Cursor ok";

TEST(PickerSelfTest, KeyTestPassesAndLeavesNoTestOrigin) {
  testing_field::qtApp();
  VirtualScheduler scheduler;
  std::vector<std::string> printed;
  const std::string line = PickerSelfTest::keyTest(scheduler, [&](std::string_view l) { printed.emplace_back(l); });
  EXPECT_EQ(line, kLine);
  EXPECT_EQ(printed, std::vector<std::string>{kLine});
  EXPECT_FALSE(TargetList::testOrigin.has_value());
}

TEST(PickerSelfTest, PictureSizeAndGradientEnds) {
  testing_field::qtApp();
  quindle::testing::TempFolder folder{"picker-snapshot"};
  PickerSelfTest::snapshot(folder.path());
  QImage image(QString::fromStdString((folder.path() / "16_zielliste.png").string()));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), 1240);
  EXPECT_EQ(image.height(), 600);
  // The gradient shows in the margin around the panel: its top and bottom rows at the left edge.
  auto near = [](QColor got, int r, int g, int b) {
    return std::abs(got.red() - r) <= 2 && std::abs(got.green() - g) <= 2 && std::abs(got.blue() - b) <= 2;
  };
  const QColor top = image.pixelColor(4, 0);
  const QColor bottom = image.pixelColor(4, 599);
  EXPECT_TRUE(near(top, 106, 115, 144)) << top.name().toStdString();
  EXPECT_TRUE(near(bottom, 46, 51, 70)) << bottom.name().toStdString();
  // The panel covers the middle: not the gradient there.
  const QColor middle = image.pixelColor(620, 300);
  EXPECT_FALSE(near(middle, 76, 83, 107)) << middle.name().toStdString();
}

TEST(PickerSelfTest, TheExecutablesWindowTestPrintsThePickerLineBesideARunningInstance) {
  quindle::testing::TempFolder folder{"picker-windowtest"};
  testsupport::AppHome home(folder.path());
  auto running = home.start();
  ASSERT_TRUE(home.waitFor("main window shown")) << home.tail();

  // Fontconfig keeps what it parsed of its configuration until the process ends, unreachable: that is
  // not ours to report (the status must say what the self-test found).
  const auto suppressions = folder.path() / "lsan.supp";
  std::ofstream(suppressions) << "leak:libfontconfig.so\n";
  platform::process::SpawnOptions options;
  options.pipeStdin = false;
  options.environment =
      home.environment({{"TARNWICK_WINDOWTEST", "1"}, {"LSAN_OPTIONS", "suppressions=" + suppressions.string()}});
  auto test = platform::process::ChildProcess::spawn(QUINDLE_EXECUTABLE, {}, options);
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(test.stdoutFd(), buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  const auto status = testsupport::waitForExit(test);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success()) << status->describe();
  EXPECT_NE(out.find(std::string(kLine) + "\n"), std::string::npos) << out;
  EXPECT_TRUE(running.isRunning());
  ASSERT_TRUE(running.signal(SIGTERM));
  (void)testsupport::waitForExit(running);
}

}  // namespace
}  // namespace quindle::app
