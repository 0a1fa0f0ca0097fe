// The settings window (the one the paste set-up opens, with its tabs Allgemein, Verlauf and Über) read by
// this process over the accessibility bus of the test desktop, as a screen reader reads it: each tab shown
// by its page tab's action and the window walked; nothing in it may be silent, and exactly the shown tab is
// selected.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "app/windows/common/WindowsAccessibility.h"
#include "app/windows/settings/SettingsWindow.h"
#include "core/L10n.h"
#include "tests/app/windows/AccessibleWalk.h"
#include "tests/app/windows/TestLanguage.h"
#include "tests/app/windows/settings/LanguageCase.h"
#include "tests/app/windows/settings/SettingsFixture.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;
using testsupport::WalkedElement;

// Runs `ask` on a thread of its own while this process's loop keeps answering the bus.
template <typename Ask>
auto whileRunning(Ask ask) {
  auto asked = std::async(std::launch::async, std::move(ask));
  // Every question the walk asks waits for this loop: it turns often.
  while (asked.wait_for(std::chrono::microseconds(200)) != std::future_status::ready) QApplication::processEvents();
  return asked.get();
}

// The walked elements of the window titled `title` (its frame and everything below it).
std::vector<WalkedElement> windowOf(const std::vector<WalkedElement>& all, const std::string& title) {
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].name != title || !all[i].showing) continue;
    std::vector<WalkedElement> out{all[i]};
    for (std::size_t j = i + 1; j < all.size() && all[j].depth > all[i].depth; ++j) out.push_back(all[j]);
    return out;
  }
  return {};
}

class SettingsWindowHeard : public ::testing::TestWithParam<std::string> {};

TEST_P(SettingsWindowHeard, EveryTabIsHeardWithNothingSilent) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const testsupport::TestLanguage lang = testsupport::testLanguage(GetParam());
  if (!testsupport::languageCaseRunsHere(lang, desktop)) return;
  testing_settings::SettingsHarness h;
  installWindowsAccessibility();
  SettingsWindow window(h.services());
  window.show(SettingsWindow::Tab::general);
  const std::string title = lang.t("Quindle – Einstellungen");

  for (const char* german : {"Allgemein", "Verlauf", "Über"}) {
    const std::string tab = lang.t(german);
    SCOPED_TRACE(lang.code + ": " + tab);
    const int pid = ::getpid();
    std::vector<WalkedElement> shown = whileRunning([&] {
      std::vector<WalkedElement> all;
      if (!testsupport::waitForWalk(desktop, pid, [&](const auto& walked) {
            return testsupport::find(walked, "page tab", tab) != nullptr;
          })) {
        return all;
      }
      (void)testsupport::doAccessibleAction(desktop, pid, tab, "page tab");
      (void)testsupport::waitForWalk(
          desktop, pid,
          [&](const auto& walked) {
            const WalkedElement* t = testsupport::find(walked, "page tab", tab);
            return t != nullptr && t->selected;
          },
          &all);
      return all;
    });
    const std::vector<WalkedElement> heard = windowOf(shown, title);
    ASSERT_FALSE(heard.empty()) << "the settings window is not on the bus\n" << testsupport::describe(shown);
    int selected = 0;
    for (const WalkedElement* t : testsupport::findAll(heard, "page tab", {})) selected += t->selected ? 1 : 0;
    EXPECT_EQ(selected, 1) << testsupport::describe(heard);
    const WalkedElement* chosen = testsupport::find(heard, "page tab", tab);
    ASSERT_NE(chosen, nullptr);
    EXPECT_TRUE(chosen->selected) << testsupport::describe(heard);
    const auto silent = testsupport::silentElements(heard);
    EXPECT_TRUE(silent.empty()) << ::testing::PrintToString(silent) << "\n" << testsupport::describe(heard);
  }
  window.window()->hide();
}

INSTANTIATE_TEST_SUITE_P(Languages, SettingsWindowHeard, ::testing::ValuesIn(testsupport::kTestLanguages));

}  // namespace
}  // namespace quindle::app
