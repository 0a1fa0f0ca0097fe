// The shared controls as a screen reader on the test desktop hears them, over the accessibility bus: a
// switch row that is off and disabled is a check box, not checked and not enabled, under its title.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include "app/theme/SharedControls.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;
using testsupport::AccessibleElement;
using testsupport::TestDesktop;

// Asks the bus from a thread of its own: the answers come from this process's own main loop, which must
// keep running meanwhile.
std::optional<AccessibleElement> askWhileRunning(const TestDesktop& desktop, const std::string& name,
                                                 bool wantEnabled) {
  auto asked = std::async(std::launch::async, [&] {
    std::optional<AccessibleElement> found;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      found = testsupport::elementNamed(desktop, ::getpid(), name);
      if (found && found->enabled == wantEnabled) break;
      std::this_thread::sleep_for(100ms);
    }
    return found;
  });
  while (asked.wait_for(10ms) != std::future_status::ready) QApplication::processEvents();
  return asked.get();
}

TEST(SharedControlsOnTheBus, ADisabledSwitchIsAnUncheckedDisabledCheckBox) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  // Before any other thread runs: the query side points this process at the desktop's buses once.
  (void)testsupport::elementNamed(desktop, ::getpid(), "");
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
  testing_field::qtApp();

  bool on = true;
  QWidget window;
  window.setWindowTitle("Schalter");
  auto* layout = new QVBoxLayout(&window);
  auto* row = new BandSwitch("Enter", "return", {[&] { return on; }, [&](bool v) { on = v; }}, false, "Hilfe");
  layout->addWidget(row);
  window.show();

  const auto heard = askWhileRunning(desktop, "Enter", false);
  ASSERT_TRUE(heard.has_value()) << "the switch never appeared on the accessibility bus";
  EXPECT_EQ(heard->role, "check box");
  EXPECT_FALSE(heard->checked) << "a disabled switch is off, whatever its setting";
  EXPECT_FALSE(heard->enabled);

  row->setSwitchEnabled(true);
  const auto enabled = askWhileRunning(desktop, "Enter", true);
  ASSERT_TRUE(enabled.has_value());
  EXPECT_TRUE(enabled->enabled);
  EXPECT_TRUE(enabled->checked);
}

}  // namespace
}  // namespace quindle::app
