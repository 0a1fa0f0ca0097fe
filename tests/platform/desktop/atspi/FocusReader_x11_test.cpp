// The focused element read from the test desktop's accessibility bus: the fixture application with the
// focus on each of its widgets, a process that is not on the bus, and an application that stops answering.
#include "platform/desktop/atspi/FocusReader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::platform::desktop::atspi {

void PrintTo(const FocusReading& r, std::ostream* os) {
  static const char* outcomes[] = {"focused", "nothingFocused", "failed"};
  *os << outcomes[static_cast<int>(r.outcome)] << " {" << r.facts.role << ", editableAncestor "
      << r.facts.editableAncestor << ", valueSettable " << r.facts.valueSettable << "} error " << r.error;
}

namespace {

using namespace std::chrono_literals;
using testsupport::FixtureProcess;
using testsupport::TestDesktop;
using Outcome = FocusReading::Outcome;

std::unique_ptr<FixtureProcess> fixture(const TestDesktop& desktop, const std::string& focus) {
  FixtureProcess::Options options("Focus Fixture " + focus, "fixture-focus-" + focus);
  options.focus = focus;
  auto app = FixtureProcess::start(desktop, options);
  EXPECT_TRUE(app->activate());
  return app;
}

// Qt marks the focus once its window is active: give the bus a moment to say so.
FocusReading readSettled(FocusReader& reader, int pid, Outcome want) {
  FocusReading r;
  for (int i = 0; i < 40; ++i) {
    r = reader.read(pid);
    if (r.outcome == want) return r;
    std::this_thread::sleep_for(50ms);
  }
  return r;
}

TEST(FocusReader, ReadsTheFocusedWidgetsRoleAndEditability) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  FocusReader reader(desktop.bus);
  EXPECT_TRUE(reader.wake());
  struct Case {
    const char* focus;
    FocusFacts want;
    FocusClass wantClass;
  };
  const Case cases[] = {
      {"line", {"AXTextField", true, true}, {FocusClass::Kind::textField, "AXTextField"}},
      {"area", {"AXTextArea", true, true}, {FocusClass::Kind::textField, "AXTextArea"}},
      {"button", {"AXButton", false, false}, {FocusClass::Kind::noTextField, "AXButton"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.focus);
    const auto app = fixture(desktop, c.focus);
    const FocusReading r = readSettled(reader, app->pid(), Outcome::focused);
    EXPECT_EQ(r, (FocusReading{Outcome::focused, c.want, 0}));
    EXPECT_EQ(classify(r), c.wantClass);
  }
}

TEST(FocusReader, AFrontApplicationThatCannotBeAskedIsAnError) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  FocusReader reader(desktop.bus);
  EXPECT_EQ(reader.read(0), (FocusReading{Outcome::failed, {}, kFocusNoProcess}));
  // A process that is not on the bus: this test program has no accessible elements.
  EXPECT_EQ(reader.read(static_cast<int>(::getpid())), (FocusReading{Outcome::failed, {}, kFocusNotOnBus}));
  FocusReader noBus("");
  EXPECT_EQ(noBus.read(static_cast<int>(::getpid())), (FocusReading{Outcome::failed, {}, kFocusNoBus}));
  FocusReader wrongBus("unix:path=/nonexistent/bus");
  EXPECT_EQ(wrongBus.read(static_cast<int>(::getpid())), (FocusReading{Outcome::failed, {}, kFocusNoBus}));
  EXPECT_FALSE(wrongBus.wake());
}

TEST(FocusReader, AStoppedApplicationCostsAtMostTheTimeLimit) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  FocusReader reader(desktop.bus);
  const auto app = fixture(desktop, "line");
  ASSERT_EQ(readSettled(reader, app->pid(), Outcome::focused).outcome, Outcome::focused);
  ASSERT_EQ(::kill(app->pid(), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  const FocusReading r = reader.read(app->pid());
  const auto took = std::chrono::steady_clock::now() - start;
  ::kill(app->pid(), SIGCONT);
  EXPECT_EQ(r, (FocusReading{Outcome::failed, {}, kFocusTimedOut}));
  EXPECT_GE(took, FocusReader::kLimit - 50ms);
  // The limit is the whole reading's, not each call's; the margin is the machine's load alone.
  EXPECT_LT(took, FocusReader::kLimit + 1s);
  // Answering again, it reads as before.
  EXPECT_EQ(readSettled(reader, app->pid(), Outcome::focused).outcome, Outcome::focused);
}

}  // namespace
}  // namespace quindle::platform::desktop::atspi
