// The floating field and the target picker, already open, follow the desktop's scheme and the colour theme
// as they change: the real application records while the hold key is down, its field shows and its picker
// is opened from the field, then the settings portal (faked on the test desktop's bus) says the desktop
// turned dark, light again, and the colour theme becomes "Glas dunkel" in the settings area (through the
// accessibility bus, as a click on its tile). Both panels are grabbed from the X server as a user sees them
// after each change; the pictures are kept in build/test/pictures.
#include <gtest/gtest.h>
#include <QImage>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/app/AppDesktop.h"
#include "tests/app/DictatingApp.h"
#include "tests/app/WindowGrab.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/PortalFake.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;
using testsupport::TestDesktop;

// A visible window of `pid` whose window type names `type` ("NOTIFICATION": the field, "UTILITY": the
// picker, a tool window); empty when there is none.
std::string windowOfType(const TestDesktop& desktop, int pid, const std::string& type) {
  std::istringstream ids(
      testsupport::runOn(desktop, {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}).out);
  for (std::string id; ids >> id;) {
    const std::string types = testsupport::runOn(desktop, {"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}).out;
    if (types.find("= _NET_WM_WINDOW_TYPE_" + type) != std::string::npos) return id;
  }
  return {};
}

std::string waitForWindow(const TestDesktop& desktop, int pid, const std::string& type) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  std::string id;
  while ((id = windowOfType(desktop, pid, type)).empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100ms);
  }
  return id;
}

// The mean lightness (0–255) of the window's pixels as the screen shows them; -1 without a picture.
double lightness(const TestDesktop& desktop, const std::string& window) {
  const QImage image = testsupport::grabWindow(desktop, window);
  if (image.isNull() || image.width() * image.height() == 0) return -1;
  double sum = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) sum += qGray(line[x]);
  }
  return sum / (double(image.width()) * image.height());
}

struct Panels {
  double field;
  double picker;
};

// Waits up to 30 s until both panels are drawn darker than `before` by a good part of the scale
// (`darker`), or back to within a small part of it; `last` is what was seen last.
std::optional<Panels> waitForPanels(const TestDesktop& desktop, const std::string& field, const std::string& picker,
                                    const Panels& before, bool darker, Panels& last) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  auto reached = [&](double now, double was) { return darker ? now >= 0 && now < was - 60 : now > was - 15; };
  while (std::chrono::steady_clock::now() < until) {
    last = {lightness(desktop, field), lightness(desktop, picker)};
    if (reached(last.field, before.field) && reached(last.picker, before.picker)) return last;
    std::this_thread::sleep_for(200ms);
  }
  return std::nullopt;
}

void keep(const TestDesktop& desktop, const std::string& field, const std::string& picker, const std::string& step) {
  testsupport::keepPicture(testsupport::grabWindow(desktop, field), "field_picker_live_" + step + "_field.png");
  testsupport::keepPicture(testsupport::grabWindow(desktop, picker), "field_picker_live_" + step + "_picker.png");
}

TEST(FieldAndPickerSchemeLive, TheOpenFieldAndPickerFollowTheDesktopAndTheTheme) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  std::string why;
  auto portal = testsupport::PortalFake::start(desktop, R"({"color_scheme": 2})", why);
  ASSERT_TRUE(portal) << why;
  testing::TempFolder folder{"field_picker_live"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  rig.writeDefaults(R"({"autoPaste": false, "mainTab": 4, "colorTheme": "glasviolett"})");
  rig.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  testsupport::FixtureProcess::Options options{"Fixture", "quindle-fixture"};
  options.quitAfter = 600;
  auto fixture = testsupport::FixtureProcess::start(desktop, options);
  const std::string started = rig.start([&] { return fixture->activate(); });
  ASSERT_TRUE(started.empty()) << started;
  const testsupport::AppHome& home = rig.home;
  const int pid = rig.app->pid();

  // The hold key down: the recording's field shows; its target button opens the picker.
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keydown", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  const std::string field = waitForWindow(desktop, pid, "NOTIFICATION");
  ASSERT_FALSE(field.empty()) << "no recording field on the screen\n" << home.tail(40);
  std::string picker;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (picker.empty() && std::chrono::steady_clock::now() < until) {
    (void)testsupport::doAccessibleAction(desktop, pid, "Wählen, in welche Sitzung der Text kommt", "push button");
    picker = waitForWindow(desktop, pid, "UTILITY");
  }
  ASSERT_FALSE(picker.empty()) << "no picker on the screen\n" << home.tail(40);

  // Both panels drawn light, as the light desktop asks (a panel just mapped may not have its first frame).
  Panels light{-1, -1};
  for (const auto drawn = std::chrono::steady_clock::now() + 30s;
       (light.field < 128 || light.picker < 128) && std::chrono::steady_clock::now() < drawn;
       std::this_thread::sleep_for(200ms)) {
    light = {lightness(desktop, field), lightness(desktop, picker)};
  }
  ASSERT_TRUE(light.field >= 128 && light.picker >= 128)
      << "the panels are not drawn light: field " << light.field << ", picker " << light.picker;
  keep(desktop, field, picker, "1_light");

  Panels last{};
  const std::size_t changes = home.count("desktop colour scheme changed");
  ASSERT_TRUE(portal->setColorScheme(1));
  ASSERT_TRUE(home.waitFor("desktop colour scheme changed", changes + 1)) << home.tail();
  EXPECT_TRUE(waitForPanels(desktop, field, picker, light, true, last))
      << "the open panels did not turn dark: field " << light.field << " → " << last.field << ", picker "
      << light.picker << " → " << last.picker << "\n"
      << home.tail();
  keep(desktop, field, picker, "2_dark");

  ASSERT_TRUE(portal->setColorScheme(2));
  ASSERT_TRUE(home.waitFor("desktop colour scheme changed", changes + 2)) << home.tail();
  EXPECT_TRUE(waitForPanels(desktop, field, picker, light, false, last))
      << "the open panels did not turn light again: field " << last.field << ", picker " << last.picker << "\n"
      << home.tail();
  keep(desktop, field, picker, "3_light_again");

  // "Glas dunkel" holds the application dark on a light desktop.
  ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, "Glas dunkel")) << home.tail();
  EXPECT_TRUE(waitForPanels(desktop, field, picker, light, true, last))
      << "the open panels did not take the dark theme: field " << light.field << " → " << last.field << ", picker "
      << light.picker << " → " << last.picker << "\n"
      << home.tail();
  keep(desktop, field, picker, "4_dark_theme");

  ASSERT_TRUE(testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl}));
  EXPECT_TRUE(home.waitForPrefix("recording STOPPED", 1)) << home.tail(40);
  EXPECT_TRUE(rig.app->isRunning());
}

}  // namespace
}  // namespace quindle::app
