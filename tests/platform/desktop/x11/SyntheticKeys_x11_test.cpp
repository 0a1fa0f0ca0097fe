// Synthetic keys on the test desktop: the user's modifiers let go first, and the hold-key observer of
// the same process never taking our keys for the user's.
#include "platform/desktop/x11/SyntheticKeys.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/x11/KeyTap.h"
#include "platform/desktop/x11/SyntheticKeysLedger.h"
#include "platform/desktop/x11/X11Connection.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/TestDesktop.h"

// Last: Xlib's macros (None, Bool) would break the test framework's headers.
#include <X11/Xlib.h>

namespace quindle::platform::desktop::x11 {
namespace {

using namespace std::chrono_literals;
using testsupport::FixtureProcess;
using testsupport::runOn;
using testsupport::TestDesktop;

// X key codes of the physical keys: xdotool, given a modifier's name, picks a key of its own.
constexpr unsigned kRightCtrl = 105, kRightAlt = 108, kLeftShift = 50;

void pump(KeyTap& tap, std::chrono::milliseconds span) {
  const auto deadline = std::chrono::steady_clock::now() + span;
  for (;;) {
    tap.dispatch();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{tap.fd(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
}

void xdotool(const TestDesktop& desktop, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  const auto r = runOn(desktop, args);
  ASSERT_EQ(r.status, 0) << r.out;
}

bool down(const X11Connection& c, unsigned kc) {
  char keys[32] = {};
  XQueryKeymap(c.display(), keys);
  return ((keys[kc / 8] >> (kc % 8)) & 1) != 0;
}

TEST(SyntheticKeys, LetsGoOfTheUsersModifiersBeforeTheKeyAndPressesNothingAgain) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const auto app = FixtureProcess::start(desktop, {"Keys Fixture", "fixture-keys"});
  ASSERT_TRUE(app->activate());
  std::string why;
  auto keys = SyntheticKeys::open(desktop.display, why);
  ASSERT_NE(keys, nullptr) << why;
  auto look = X11Connection::open(desktop.display, why);
  ASSERT_NE(look, nullptr) << why;

  xdotool(desktop, {"keydown", std::to_string(kRightAlt), "keydown", std::to_string(kLeftShift)});
  ASSERT_TRUE(down(*look, kRightAlt) && down(*look, kLeftShift));
  ASSERT_TRUE(keys->sendReturn()) << keys->why();
  EXPECT_EQ(keys->released(), (std::vector<unsigned>{kLeftShift, kRightAlt}));
  EXPECT_FALSE(down(*look, kRightAlt));
  EXPECT_FALSE(down(*look, kLeftShift));
  EXPECT_TRUE(app->waitForLine("return line"));
  // Nothing held: nothing released.
  ASSERT_TRUE(keys->sendReturn()) << keys->why();
  EXPECT_TRUE(keys->released().empty());
  // Nobody's hold key was in the way: the records met their events or lapse on their own.
}

TEST(SyntheticKeys, TheHoldKeyObserverDoesNotTakeThemForTheUsers) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  // The ledger is the process's: records an earlier test left, with no observer to meet them, would meet
  // this test's events first. They lapse after their lifetime and are pruned at the next record.
  std::this_thread::sleep_for(SyntheticKeysLedger::kLifetime + 100ms);
  const auto app = FixtureProcess::start(desktop, {"Hold Fixture", "fixture-hold"});
  ASSERT_TRUE(app->activate());
  std::string why;
  auto tapConnection = X11Connection::open(desktop.display, why);
  ASSERT_NE(tapConnection, nullptr) << why;
  std::vector<KeyEvent> events;
  auto tap = KeyTap::open(
      std::move(tapConnection),
      [&](const KeyEvent& e) {
        events.push_back(e);
        return true;
      },
      [] {
        return std::vector<int>{9, 36};
      },  // V and Return grabbed, as while a recording runs
      why);
  ASSERT_NE(tap, nullptr) << why;
  auto keys = SyntheticKeys::open(desktop.display, why);
  ASSERT_NE(keys, nullptr) << why;

  xdotool(desktop, {"keydown", std::to_string(kRightCtrl)});
  pump(*tap, 200ms);
  ASSERT_EQ(events, (std::vector<KeyEvent>{{KeyEvent::Type::flagsChanged, 63, KeyFlags::fn, false}}));

  for (const PasteChord chord : {PasteChord::ctrlV, PasteChord::ctrlShiftV, PasteChord::shiftInsert}) {
    ASSERT_TRUE(keys->sendChord(chord)) << keys->why();
    pump(*tap, 200ms);
  }
  ASSERT_TRUE(keys->sendReturn()) << keys->why();
  pump(*tap, 200ms);
  EXPECT_EQ(events.size(), 1u) << "our keys, and the release of Right Ctrl before them, are not the user's";
  EXPECT_EQ(SyntheticKeysLedger::process().pending(), 0u) << "every key sent came back and was recognised";
  EXPECT_TRUE(app->waitForLine("return line")) << "the grabbed Return went on to the application";

  // The user lets go, presses again and lets go: the observer sees all of it.
  xdotool(desktop, {"keyup", std::to_string(kRightCtrl), "keydown", std::to_string(kRightCtrl), "keyup",
                    std::to_string(kRightCtrl)});
  pump(*tap, 300ms);
  EXPECT_EQ(events, (std::vector<KeyEvent>{{KeyEvent::Type::flagsChanged, 63, KeyFlags::fn, false},
                                           {KeyEvent::Type::flagsChanged, 63, 0, false},
                                           {KeyEvent::Type::flagsChanged, 63, KeyFlags::fn, false},
                                           {KeyEvent::Type::flagsChanged, 63, 0, false}}));
}

// The keyboard map changes while the keys are open (under XWayland it follows the last keyboard used): a key
// the map lacked at the start is found once the map has it, and one it lost is no longer sent.
TEST(SyntheticKeys, FollowTheKeyboardMapAsItChanges) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testsupport::ScopedLayout restored(desktop, "us");  // the whole map back afterwards
  ASSERT_TRUE(restored.ok());
  const auto app = FixtureProcess::start(desktop, {"Keymap Fixture", "fixture-keymap"});
  ASSERT_TRUE(app->activate());
  const std::vector<std::string> withoutShift = {"xmodmap", "-e", "remove shift = Shift_L", "-e",
                                                 "keycode 50 = NoSymbol"};
  const std::vector<std::string> withShift = {"xmodmap", "-e", "keycode 50 = Shift_L", "-e", "add shift = Shift_L"};
  // Shift_R stays on its key: the chords need Shift_L itself, as the keys send it.
  ASSERT_EQ(runOn(desktop, withoutShift).status, 0);
  std::string why;
  auto keys = SyntheticKeys::open(desktop.display, why);
  ASSERT_NE(keys, nullptr) << why;
  EXPECT_FALSE(keys->sendChord(PasteChord::ctrlShiftV));
  EXPECT_EQ(keys->why(), "no key sends Shift_L in the keyboard map");

  ASSERT_EQ(runOn(desktop, withShift).status, 0);
  EXPECT_TRUE(keys->sendChord(PasteChord::ctrlShiftV)) << keys->why();
  ASSERT_EQ(runOn(desktop, withoutShift).status, 0);
  EXPECT_FALSE(keys->sendChord(PasteChord::shiftInsert)) << "Shift_L is gone again";
  ASSERT_EQ(runOn(desktop, withShift).status, 0);
  EXPECT_TRUE(keys->sendChord(PasteChord::shiftInsert)) << keys->why();
}

}  // namespace
}  // namespace quindle::platform::desktop::x11
