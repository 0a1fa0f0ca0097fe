// The guided tour of a first start and the dictation keys, through the real application on the test
// desktop: a long dictation started by its hot key as soon as the application can take one is stopped by
// the same key, whether the tour's start fell into it or came first; and with the tour's bubble on screen
// the hot key still starts and stops a dictation and Esc still cancels one. The bubble must never take the
// keys the application listens to on the whole desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <iterator>

#include "tests/app/AppDesktop.h"
#include "tests/app/DictatingApp.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

// The place of the first line that begins with `prefix`, or the log's length when none does.
std::size_t firstLine(const std::vector<std::string>& log, const std::string& prefix) {
  const auto at = std::find_if(log.begin(), log.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  return static_cast<std::size_t>(std::distance(log.begin(), at));
}

// Whether a window of the application named `title` is on screen, waiting up to ten seconds for it.
bool waitForWindowNamed(const testsupport::TestDesktop& desktop, int pid, const std::string& title) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto found = testsupport::runOn(
        desktop, {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^" + title + "$"});
    if (found.status == 0 && !found.out.empty()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

TEST(TourWhileDictating, TheHotKeyStartsAndStopsDictationsAcrossTheTourAndWithItsBubbleOpen) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"tour_dictating"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  // A first start: the tour has not been taken. The texts stay on the clipboard.
  rig.writeDefaults(R"({"autoPaste": false, "tourDone": false})");
  const testsupport::AppHome& home = rig.home;

  // The long dictation begins as soon as the application can take one, which on a quick machine is
  // within the second after the window after which the tour starts by itself.
  rig.launch();
  auto& app = *rig.app;
  ASSERT_TRUE(home.waitFor("main window shown")) << home.tail(40);
  ASSERT_TRUE(home.waitFor("hold key + Esc listener ready (fn)")) << home.tail(40);
  ASSERT_EQ(home.countPrefix("hotkeys Ctrl+Alt+. "), 1u) << home.tail(40);
  ASSERT_TRUE(home.waitForPrefix("model: ready after", 1, std::chrono::seconds(120))) << home.tail(40);
  ASSERT_TRUE(testsupport::xdotool(desktop, {"key", "ctrl+alt+period"}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  // The recording lasts longer than the tour's delay.
  ASSERT_TRUE(rig.play());
  ASSERT_TRUE(testsupport::xdotool(desktop, {"key", "ctrl+alt+period"}));
  ASSERT_TRUE(home.waitForPrefix("transcription DONE", 1, std::chrono::seconds(300))) << home.tail(40);

  // The tour comes once no dictation runs; when the dictation began first, only after its end.
  ASSERT_TRUE(home.waitFor("tour started")) << home.tail(40);
  const auto log = home.log();
  const std::size_t recorded = firstLine(log, "recording STARTED");
  const std::size_t toured = firstLine(log, "tour started");
  ASSERT_TRUE(waitForWindowNamed(desktop, app.pid(), "Willkommen bei Quindle"));
  if (recorded < toured) {
    EXPECT_GT(toured, firstLine(log, "transcription DONE")) << home.tail(40);
    // Then once more with the first bubble on screen, as a user who starts dictating instead of reading it.
    ASSERT_TRUE(testsupport::xdotool(desktop, {"key", "ctrl+alt+period"}));
    ASSERT_TRUE(home.waitForPrefix("recording STARTED", 2)) << home.tail(40);
    ASSERT_TRUE(rig.play());
    ASSERT_TRUE(testsupport::xdotool(desktop, {"key", "ctrl+alt+period"}));
    ASSERT_TRUE(home.waitForPrefix("transcription DONE", 2, std::chrono::seconds(300))) << home.tail(40);
  } else {
    std::cout << "the tour started before the first dictation could: its bubble was on screen throughout\n";
  }

  // Esc still cancels a recording: the recording stays in the history as discarded.
  const std::size_t before = rig.history().size();
  const std::size_t started = home.countPrefix("recording STARTED");
  ASSERT_TRUE(testsupport::xdotool(desktop, {"key", "ctrl+alt+period"}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", started + 1)) << home.tail(40);
  ASSERT_TRUE(testsupport::xdotool(desktop, {"key", "Escape"}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (rig.history().size() == before && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto after = rig.history();
  ASSERT_EQ(after.size(), before + 1) << home.tail(40);
  EXPECT_EQ(after.front().status.value_or(""), "verworfen");

  // None of these keys touched the tour: its bubble is still there, not skipped.
  EXPECT_EQ(home.count("tour skipped"), 0u) << home.tail(40);
  EXPECT_TRUE(waitForWindowNamed(desktop, app.pid(), "Willkommen bei Quindle"));
  EXPECT_TRUE(app.isRunning());
}

}  // namespace
}  // namespace quindle::app
