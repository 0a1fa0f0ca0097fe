// The walk over a real window's accessible elements, read from the test desktop's accessibility bus on a
// connection of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "app/targets/claude/ClaudeWindowWalk.h"
#include "platform/desktop/atspi/AtspiTree.h"
#include "tests/desktop/support/FixtureProcess.h"

namespace atspi = quindle::platform::desktop::atspi;
namespace Walk = quindle::app::ClaudeWindowWalk;
namespace ts = quindle::testsupport;

TEST(ClaudeWindowWalkOnTheBus, TheActiveWindowsTitleIsFoundInItsHeader) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop.bus.c_str(), 1);
  auto fixture = ts::FixtureProcess::start(desktop, {"Docs", "Claude"});
  ASSERT_TRUE(fixture->activate());

  // The walk runs off the main thread, as the application runs it.
  Walk::Result result;
  std::thread([&] {
    const auto app = atspi::openApplication(fixture->pid());
    result = Walk::titleInFront(*app, {"Docs", "Refactor"});
  }).join();
  EXPECT_EQ(result.title, "Docs") << result.note;
  EXPECT_TRUE(result.note.ends_with("\xE2\x86\x92 aus dem Kopf")) << result.note;

  const auto nobody = atspi::openApplication(999999);
  const auto window = nobody->focusedWindow();
  ASSERT_TRUE(std::holds_alternative<int>(window));
  EXPECT_EQ(std::get<int>(window), atspi::kNoApplication);
}
