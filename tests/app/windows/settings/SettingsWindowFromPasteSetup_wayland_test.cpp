// The settings window inside the running application, opened as a user meets it: the application can open
// it only from the paste set-up, which comes up by itself after a dictation that could not be pasted. On a
// sway without XWayland, with the application started outside sway (no SWAYSOCK: no keys bound, no paste),
// a dictation made with the record button through the accessibility bus, while another window is in front,
// ends copied only, and the window "Quindle – Einstellungen" appears. It is heard over the bus (a frame,
// nothing silent, its first tab selected) and walked with Tab alone on the seat's keyboard: every control
// it shows is reached, in the order they are seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/wayland/VirtualKeyboard.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/DictatingApp.h"
#include "tests/app/windows/AccessibleWalk.h"
#include "tests/app/windows/TabWalk.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/SwayTree.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/desktop/support/WaylandClient.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;
using testsupport::TabStop;
using testsupport::WalkedElement;
namespace wl = platform::desktop::wayland;

constexpr std::uint32_t kKeysymTab = 0xff09;

template <typename Done>
bool waitUntil(Done done, std::chrono::seconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The walked elements of the frame titled `title` (itself and everything below it).
std::vector<WalkedElement> frameOf(const std::vector<WalkedElement>& all, const std::string& title) {
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].role != "frame" || all[i].name != title || !all[i].showing) continue;
    std::vector<WalkedElement> out{all[i]};
    for (std::size_t j = i + 1; j < all.size() && all[j].depth > all[i].depth; ++j) out.push_back(all[j]);
    return out;
  }
  return {};
}

TEST(SettingsWindowFromPasteSetup, ADictationThatCannotBePastedOpensItAndItIsWalkedWithTab) {
  testsupport::OwnDesktop own("sway-nox");
  if (!own) QUINDLE_FIXTURE_MISSING() << own.why();
  const testsupport::TestDesktop& desktop = own.desktop();
  ASSERT_TRUE(desktop.display.empty()) << "no X display";
  testing::TempFolder folder{"settings_from_paste_setup"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  // Pasting on (the default); the question about it was answered for this build already.
  rig.writeDefaults(R"({"autoPaste": true, "axOnboardingBuild": "0", "mainTab": 0})");
  rig.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  rig.environment["SWAYSOCK"] = "";
  const testsupport::AppHome& home = rig.home;
  rig.launch();
  ASSERT_TRUE(home.waitFor("main window shown", 1, std::chrono::seconds(60))) << home.tail(40);
  ASSERT_TRUE(home.waitForPrefix("model: ready after", 1, std::chrono::seconds(120))) << home.tail(40);
  const int pid = rig.app->pid();

  // The user's window comes to the front: the main window is not in use, so the text is for the cursor.
  testsupport::FixtureProcess::Options options("Wayland Target", "fixture-settings-setup");
  options.wayland = true;
  options.quitAfter = 600;
  auto fixture = testsupport::FixtureProcess::start(desktop, options);
  ASSERT_TRUE(fixture->activate());

  ASSERT_TRUE(testsupport::waitForWalk(desktop, pid, [](const auto& walked) {
    return testsupport::find(walked, "push button", "Aufnahme starten") != nullptr;
  })) << home.tail(30);
  ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, "Aufnahme starten", "push button")) << home.tail(30);
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  ASSERT_TRUE(rig.play());
  ASSERT_TRUE(testsupport::waitForWalk(desktop, pid, [](const auto& walked) {
    return testsupport::find(walked, "push button", "Aufnahme beenden") != nullptr;
  })) << home.tail(30);
  ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, "Aufnahme beenden", "push button")) << home.tail(30);
  ASSERT_TRUE(home.waitForPrefix("recording STOPPED", 1)) << home.tail(40);
  ASSERT_TRUE(home.waitFor("settings window shown (tab 0)", 1, std::chrono::seconds(120))) << home.tail(40);
  EXPECT_TRUE(home.waitFor("paste setup opened (settings + Bedienungshilfen)")) << home.tail(40);

  // The window has the seat's keyboard (sway gives it to a window that appears).
  const std::string title = "Quindle – Einstellungen";
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto view = testsupport::focusedView(desktop);
        return view && view->pid == pid && view->name == title;
      },
      20s))
      << "the settings window has no keyboard focus";
  std::string why;
  auto connection = testsupport::connectTo(desktop, why);
  ASSERT_TRUE(connection) << why;
  auto keyboard = wl::VirtualKeyboard::create(*connection, {"us", "", "", ""}, why);
  ASSERT_TRUE(keyboard) << why;
  const auto pressTab = [&] {
    std::string failed;
    return keyboard->press(kKeysymTab, failed) && keyboard->release(kKeysymTab, failed);
  };

  // It opens on its first tab; each tab, shown by its page tab's action, is heard over the bus (a frame named
  // by its title, nothing in it silent, exactly that tab selected) and walked with Tab.
  bool first = true;
  for (const char* tab : {"Allgemein", "Verlauf", "Über"}) {
    SCOPED_TRACE(tab);
    if (!first) ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, tab, "page tab", title));
    first = false;
    std::vector<WalkedElement> all;
    ASSERT_TRUE(testsupport::waitForWalk(
        desktop, pid,
        [&](const auto& walked) {
          const auto frame = frameOf(walked, title);
          const WalkedElement* shown = testsupport::find(frame, "page tab", tab);
          return shown != nullptr && shown->selected;
        },
        &all))
        << testsupport::describe(all) << home.tail(30);
    const auto frame = frameOf(all, title);
    const auto silent = testsupport::silentElements(frame);
    EXPECT_TRUE(silent.empty()) << ::testing::PrintToString(silent) << "\n" << testsupport::describe(frame);
    int selected = 0;
    for (const WalkedElement* t : testsupport::findAll(frame, "page tab", {})) selected += t->selected ? 1 : 0;
    EXPECT_EQ(selected, 1) << testsupport::describe(frame);

    const std::vector<TabStop> seen = testsupport::stopsSeen(all, title);
    // The three page tabs at least: "Über" shows only texts besides them.
    ASSERT_GE(seen.size(), 3u) << testsupport::listed(seen) << testsupport::describe(frame);
    const testsupport::TabRound round = testsupport::tabRound(desktop, pid, pressTab, 3 * seen.size() + 10);
    ASSERT_TRUE(round.failed.empty()) << round.failed;
    std::vector<std::string> faults = testsupport::tabWalkFaults(seen, round.walked);
    // The controls the form holds below its view are reached too (the form scrolls to them).
    for (const TabStop& below : testsupport::stopsSeen(all, title, false)) {
      if (std::none_of(round.walked.begin(), round.walked.end(),
                       [&](const TabStop& s) { return s.key() == below.key(); })) {
        faults.push_back(below.key() + " (below the view) never had the focus");
      }
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults) << "\nseen:\n"
                                << testsupport::listed(seen) << "walked:\n"
                                << testsupport::listed(round.walked);
    const auto focused = testsupport::focusedView(desktop);
    EXPECT_TRUE(focused && focused->name == title) << "the keyboard left the window";
  }
  EXPECT_TRUE(rig.app->isRunning());
}

}  // namespace
}  // namespace quindle::app
