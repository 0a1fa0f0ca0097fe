// The settings window (the one the paste set-up opens, with its tabs Allgemein, Verlauf and Über) walked with
// Tab alone on the test desktop, as the main window's areas are: each tab shown by its page tab's action, the
// window in front, then Tab pressed through XTest until the first control comes round, the focus read over
// the accessibility bus after each key. Every control the tab shows is reached, in the order they are seen,
// and so is every control its form holds below the view.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "app/windows/common/KeyboardAccess.h"
#include "app/windows/common/WindowsAccessibility.h"
#include "app/windows/settings/SettingsWindow.h"
#include "core/L10n.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/windows/AccessibleWalk.h"
#include "tests/app/windows/TabWalk.h"
#include "tests/app/windows/TestLanguage.h"
#include "tests/app/windows/settings/LanguageCase.h"
#include "tests/app/windows/settings/SettingsFixture.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::app {
namespace {

using testsupport::TabStop;
using testsupport::WalkedElement;

// Runs `ask` on a thread of its own while this process's loop keeps answering the bus and taking the keys.
template <typename Ask>
auto whileRunning(Ask ask) {
  auto asked = std::async(std::launch::async, std::move(ask));
  while (asked.wait_for(std::chrono::microseconds(200)) != std::future_status::ready) QApplication::processEvents();
  return asked.get();
}

struct TabWalked {
  std::string failed;  // what did not happen; empty when the walk went
  std::vector<WalkedElement> all;
  std::vector<TabStop> seen;
  testsupport::TabRound round;
};

class SettingsWindowTabWalk : public ::testing::TestWithParam<std::string> {};

TEST_P(SettingsWindowTabWalk, EveryTabIsWalkedInTheOrderItIsSeen) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const testsupport::TestLanguage lang = testsupport::testLanguage(GetParam());
  if (!testsupport::languageCaseRunsHere(lang, desktop)) return;
  testing_settings::SettingsHarness h;
  installWindowsAccessibility();
  installKeyboardAccess(*qApp);
  SettingsWindow window(h.services());
  window.show(SettingsWindow::Tab::general);
  const std::string title = lang.t("Quindle – Einstellungen");
  const std::string id = std::to_string(window.window()->winId());
  const int pid = ::getpid();

  for (const char* german : {"Allgemein", "Verlauf", "Über"}) {
    const std::string tab = lang.t(german);
    SCOPED_TRACE(lang.code + ": " + tab);
    const TabWalked walked = whileRunning([&] {
      TabWalked w;
      if (!testsupport::waitForWalk(
              desktop, pid, [&](const auto& all) { return testsupport::find(all, "page tab", tab) != nullptr; })) {
        w.failed = "no page tab on the bus";
        return w;
      }
      (void)testsupport::doAccessibleAction(desktop, pid, tab, "page tab");
      if (!testsupport::waitForWalk(
              desktop, pid,
              [&](const auto& all) {
                const WalkedElement* t = testsupport::find(all, "page tab", tab);
                return t != nullptr && t->selected;
              },
              &w.all)) {
        w.failed = "the tab was not shown";
        return w;
      }
      if (!testsupport::xdotool(desktop, {"windowactivate", "--sync", id}) ||
          !testsupport::becomesActive(desktop, id)) {
        w.failed = "the window did not come to the front";
        return w;
      }
      w.seen = testsupport::stopsSeen(w.all, title);
      if (w.seen.empty()) {
        w.failed = "no control seen";
        return w;
      }
      w.round = testsupport::tabRound(desktop, pid, id, 3 * w.seen.size() + 10);
      return w;
    });
    ASSERT_TRUE(walked.failed.empty()) << walked.failed << "\n" << testsupport::describe(walked.all);
    ASSERT_TRUE(walked.round.failed.empty()) << walked.round.failed;
    for (const char* pageTabGerman : {"Allgemein", "Verlauf", "Über"}) {
      const std::string pageTab = lang.t(pageTabGerman);
      EXPECT_TRUE(std::any_of(walked.seen.begin(), walked.seen.end(),
                              [&](const TabStop& s) { return s.role == "page tab" && s.name == pageTab; }))
          << pageTab << " is no stop\n"
          << testsupport::listed(walked.seen);
    }
    std::vector<std::string> faults = testsupport::tabWalkFaults(walked.seen, walked.round.walked);
    // The controls the form holds below its view are reached too (the form scrolls to them).
    for (const TabStop& below : testsupport::stopsSeen(walked.all, title, false)) {
      if (std::none_of(walked.round.walked.begin(), walked.round.walked.end(),
                       [&](const TabStop& s) { return s.key() == below.key(); })) {
        faults.push_back(below.key() + " (below the view) never had the focus");
      }
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults) << "\nseen:\n"
                                << testsupport::listed(walked.seen) << "walked:\n"
                                << testsupport::listed(walked.round.walked);
  }
  window.window()->hide();
}

INSTANTIATE_TEST_SUITE_P(Languages, SettingsWindowTabWalk, ::testing::ValuesIn(testsupport::kTestLanguages));

}  // namespace
}  // namespace quindle::app
