// The active frame read from the test desktop's accessibility bus: of two fixture windows, the one the
// window manager made active, with its title and process; an application that hangs is passed over
// within the time limit; the frame found last is asked first; the reader's own process is never asked; a
// bus that cannot be reached says so.
#include "platform/desktop/atspi/ActiveFrame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::platform::desktop::atspi {
namespace {

using namespace std::chrono_literals;
using testsupport::FixtureProcess;
using testsupport::TestDesktop;

std::unique_ptr<FixtureProcess> fixture(const TestDesktop& desktop, const std::string& title) {
  return FixtureProcess::start(desktop, FixtureProcess::Options(title, "fixture-frame"));
}

// Qt marks its frame active once the window manager has activated the window: give the bus a moment.
std::optional<ActiveFrame> readUntilPid(ActiveFrameReader& reader, int pid, std::string& why) {
  std::optional<ActiveFrame> frame;
  for (int i = 0; i < 60; ++i) {
    frame = reader.read(why);
    if (frame && frame->pid == pid) return frame;
    std::this_thread::sleep_for(50ms);
  }
  return frame;
}

TEST(ActiveFrame, TheActivatedWindowIsTheActiveFrameWithItsTitleAndProcess) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  ActiveFrameReader reader(desktop.bus);
  const auto first = fixture(desktop, "Rahmen Eins");
  const auto second = fixture(desktop, "Rahmen Zwei");
  for (FixtureProcess* app : {first.get(), second.get(), first.get()}) {
    ASSERT_TRUE(app->activate());
    std::string why;
    const auto frame = readUntilPid(reader, app->pid(), why);
    ASSERT_TRUE(frame) << why;
    EXPECT_EQ(frame->pid, app->pid());
    EXPECT_EQ(frame->title, app == first.get() ? "Rahmen Eins" : "Rahmen Zwei");
    EXPECT_FALSE(frame->application.empty());
    EXPECT_FALSE(frame->element.empty());
  }
}

TEST(ActiveFrame, AnApplicationThatHangsIsPassedOverWithinTheLimit) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  ActiveFrameReader reader(desktop.bus);
  const auto stopped = fixture(desktop, "Rahmen Angehalten");
  const auto front = fixture(desktop, "Rahmen Vorn");
  ASSERT_TRUE(front->activate());
  std::string why;
  ASSERT_TRUE(readUntilPid(reader, front->pid(), why)) << why;
  ASSERT_EQ(::kill(stopped->pid(), SIGSTOP), 0);
  // Each reading is bounded; on a loaded machine one may run out of time before the front is asked, so a
  // few are allowed. The margin is the machine's load alone.
  std::optional<ActiveFrame> frame;
  for (int attempt = 0; attempt < 5 && !(frame && frame->pid == front->pid()); ++attempt) {
    const auto start = std::chrono::steady_clock::now();
    frame = reader.read(why);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, ActiveFrameReader::kLimit + 1s);
  }
  ::kill(stopped->pid(), SIGCONT);
  // The stopped application may come before or after the one in front on the bus: found either way.
  ASSERT_TRUE(frame) << why;
  EXPECT_EQ(frame->pid, front->pid());
}

// The frame found last is asked first: while it stays active, an application that hangs elsewhere on the
// bus costs nothing, even with a limit that would be spent on that application alone were the bus walked.
// Once another window is active, the walk finds it past the hung application.
TEST(ActiveFrame, TheFrameFoundLastIsAskedFirst) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  ActiveFrameReader reader(desktop.bus);
  // Started first, so that a walk of the bus, which asks the applications in the order they came, meets it
  // before the others.
  const auto stopped = fixture(desktop, "Rahmen Haengt");
  const auto front = fixture(desktop, "Rahmen Bleibt");
  const auto next = fixture(desktop, "Rahmen Danach");
  ASSERT_TRUE(front->activate());
  std::string why;
  ASSERT_TRUE(readUntilPid(reader, front->pid(), why)) << why;
  ASSERT_EQ(::kill(stopped->pid(), SIGSTOP), 0);
  // Another test's window may take the front on a shared desktop: a few attempts, the front given back.
  std::optional<ActiveFrame> frame;
  for (int attempt = 0; attempt < 5 && !(frame && frame->pid == front->pid()); ++attempt) {
    if (attempt > 0) (void)front->activate();
    frame = reader.read(why, ActiveFrameReader::kPerApplication);
  }
  const bool first = frame && frame->pid == front->pid();
  const std::string firstWhy = why;
  // The window the user went on to: the frame found last is no longer active, and the walk goes on.
  ASSERT_TRUE(next->activate());
  const auto after = readUntilPid(reader, next->pid(), why);
  ::kill(stopped->pid(), SIGCONT);
  ASSERT_TRUE(first) << firstWhy;
  EXPECT_EQ(frame->title, "Rahmen Bleibt");
  EXPECT_FALSE(frame->application.empty());
  ASSERT_TRUE(after) << why;
  EXPECT_EQ(after->pid, next->pid());
  EXPECT_EQ(after->title, "Rahmen Danach");
}

// A toolkit answers the bus on the thread the reader blocks, so its own application would only ever time
// out. A stopped fixture stands in for it: named as the reader's own process, it is passed over without
// counting as an application that hangs.
TEST(ActiveFrame, TheReadersOwnProcessIsNeverAsked) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const auto own = fixture(desktop, "Rahmen Selbst");
  ASSERT_TRUE(own->activate());
  ActiveFrameReader finder(desktop.bus);
  std::string why;
  ASSERT_TRUE(readUntilPid(finder, own->pid(), why)) << why;
  ASSERT_EQ(::kill(own->pid(), SIGSTOP), 0);
  ActiveFrameReader reader(desktop.bus, own->pid());
  const auto frame = reader.read(why);
  ::kill(own->pid(), SIGCONT);
  EXPECT_TRUE(why.empty()) << why;
  // Another test's window may be active on a shared desktop; this process's never is.
  EXPECT_FALSE(frame && frame->pid == own->pid());
}

TEST(ActiveFrame, ABusThatCannotBeReachedSaysSo) {
  for (const char* address : {"", "unix:path=/nonexistent/bus"}) {
    SCOPED_TRACE(address);
    ActiveFrameReader reader(address);
    std::string why;
    EXPECT_FALSE(reader.read(why));
    EXPECT_FALSE(why.empty());
  }
}

}  // namespace
}  // namespace quindle::platform::desktop::atspi
