// The controller on a scripted model with the real desktop behind its delivery ports, timed by Qt's loop:
// a dictation recorded in one fixture window and finished while the user is in another goes back into the
// first, with Return, and the user is taken back; a window that died meanwhile gets nothing; the away
// watch notices the user leaving and coming back, also while a menu is open; the band's away row takes the
// user back to the target or makes the window in front the target; and D with the hold key opens the
// target list, where another window can be picked.
#include <gtest/gtest.h>

#include <QMenu>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>

#include "app/targets/desktop/X11Windows.h"
#include "platform/desktop/x11/Ewmh.h"
#include "tests/app/controller/TargetOnAnyDesktop.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;
namespace x11 = platform::desktop::x11;

class TargetOnDesktop : public TargetOnAnyDesktop {
 public:
  // The controller on Qt's loop with the desktop's capture, paste and refocusing behind its ports.
  bool launchOn(const TestDesktop& desktop) override {
    if (!openDisplay(desktop) || !openX11Paste(desktop)) return false;
    windows = std::make_unique<X11Windows>(*display);
    return launch(desktop, Raise::x11, [this, &desktop](DeliveryPorts& delivery) {
      x11Paste->fill(delivery);
      fillTargetList(desktop, delivery);
      // Counted, to see the away watch tick.
      delivery.checkFrontmost = [this, check = delivery.checkFrontmost](const DictationTarget& target,
                                                                        std::function<void(bool)> done) {
        ++frontChecks;
        check(target, std::move(done));
      };
    });
  }

  [[nodiscard]] std::optional<int> focusedPid(const TestDesktop& /*desktop*/) override {
    const auto active = x11::activeWindow(*display);
    return active ? x11::windowPid(*display, *active) : std::nullopt;
  }

  int frontChecks = 0;
};

TEST_F(TargetOnDesktop, TheTextGoesIntoTheCapturedWindowAndTheUserBackToTheOther) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  expectTheTextInTheCapturedWindowAndTheUserBack(desktop);
}

TEST_F(TargetOnDesktop, AWindowThatDiedBeforeTheResultGetsNothing) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  expectNothingForAWindowGoneBeforeTheResult(desktop);
}

TEST_F(TargetOnDesktop, TheAwayWatchSeesTheUserLeaveAndComeBackAlsoWhileAMenuIsOpen) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  settings.targetMode.set("auto");
  std::unique_ptr<FixtureProcess> a, b;
  ASSERT_NO_FATAL_FAILURE(recordInA(desktop, a, b));
  const std::string left = "user left the target «" + label() + "» → hint shown";
  const std::string back = "user is back at the target (or nothing pending)";

  ASSERT_TRUE(b->activate());
  ASSERT_TRUE(runUntil([&] { return logged(left); }, 5s)) << ::testing::PrintToString(logs);
  ASSERT_TRUE(a->activate());
  ASSERT_TRUE(runUntil([&] { return logged(back); }, 5s)) << ::testing::PrintToString(logs);

  // A menu runs a loop of its own: the watch goes on ticking in it and still sees the user leave.
  logs.clear();
  const int before = frontChecks;
  QMenu menu;
  menu.addAction("Eins");
  menu.addAction("Zwei");
  QTimer::singleShot(300, &menu, [&] { (void)b->activate(); });
  QTimer::singleShot(3500, &menu, [&] { menu.close(); });
  menu.exec(QPoint(10, 10));
  EXPECT_GE(frontChecks - before, 2) << "ticks while the menu was open";
  EXPECT_TRUE(logged(left)) << ::testing::PrintToString(logs);
}

TEST_F(TargetOnDesktop, DWithTheHoldKeyOpensTheListWhereAnotherWindowIsPicked) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  settings.targetMode.set("auto");
  std::unique_ptr<FixtureProcess> a, b;
  ASSERT_NO_FATAL_FAILURE(recordInA(desktop, a, b));

  delegate->toggleKey(2);  // D, pressed with the hold key
  TargetList& list = targets->list();
  ASSERT_TRUE(runUntil([&] { return list.isOpen(); }, 3s));
  EXPECT_EQ(list.header(), "Wohin soll dieser Text?");
  EXPECT_EQ(focusedPid(desktop), a->pid()) << "the list takes no focus";

  // B's window, under one of the application rows.
  bool picked = false;
  const TargetList::Rows apps = list.columns()[0].rows;
  for (const TargetList::Row& app : apps) {
    if (!app.isBranch() || picked) continue;
    list.activate(0, app);
    if (!runUntil([&] { return list.columns().size() > 1 && !list.columns()[1].loading; }, 3s)) continue;
    const TargetList::Rows windows = list.columns()[1].rows;
    for (const TargetList::Row& window : windows) {
      const auto* leaf = std::get_if<TargetList::Leaf>(&window.kind);
      if (leaf == nullptr || leaf->target.pid != b->pid()) continue;
      list.activate(1, window);
      picked = true;
      break;
    }
  }
  ASSERT_TRUE(picked) << "no row for B";
  EXPECT_FALSE(list.isOpen());
  ASSERT_NE(f().target, nullptr);
  EXPECT_EQ(f().target->pid, b->pid());
  EXPECT_TRUE(logged("target picked for the current dictation: " + f().target->label()))
      << ::testing::PrintToString(logs);
  EXPECT_EQ(f().pickerSlot, std::nullopt);
}

TEST_F(TargetOnDesktop, TheBandTakesTheUserBackToTheTargetOrMakesTheWindowInFrontIt) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  settings.targetMode.set("auto");
  std::unique_ptr<FixtureProcess> a, b;
  ASSERT_NO_FATAL_FAILURE(recordInA(desktop, a, b));
  const std::string labelA = label();
  ASSERT_EQ(f().target->pid, a->pid());
  const std::string left = "user left the target «" + labelA + "» → hint shown";
  const std::string labelB = "quindle-fixture · Ziel B";

  ASSERT_TRUE(b->activate());
  ASSERT_TRUE(runUntil([&] { return logged(left); }, 5s)) << ::testing::PrintToString(logs);
  delegate->fieldBand().goBack();
  ASSERT_TRUE(runUntil([&] { return focusedPid(desktop) == a->pid(); }, 5s)) << ::testing::PrintToString(logs);
  EXPECT_TRUE(logged("hint: back to «" + labelA + "»"));
  ASSERT_TRUE(runUntil([&] { return f().awayFrom == nullptr; }, 5s)) << "the away watch sees A in front again";
  EXPECT_EQ(f().target->pid, a->pid());

  logs.clear();
  ASSERT_TRUE(b->activate());
  ASSERT_TRUE(runUntil([&] { return logged(left); }, 5s)) << ::testing::PrintToString(logs);
  delegate->fieldBand().takeHere();
  const std::string moved = "hint: target of the current dictation «" + labelA + "» → «" + labelB + "»";
  ASSERT_TRUE(runUntil([&] { return logged(moved); }, 5s)) << ::testing::PrintToString(logs);
  ASSERT_NE(f().target, nullptr);
  EXPECT_EQ(f().target->pid, b->pid());
  EXPECT_EQ(label(), labelB);
  EXPECT_EQ(f().awayFrom, nullptr);
  EXPECT_EQ(focusedPid(desktop), b->pid()) << "take-here moves nothing on the desktop";
}

}  // namespace
}  // namespace quindle::app
