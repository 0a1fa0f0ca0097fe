// The X11 key tap on the test desktop, with real key events sent by xdotool to the fixture application.
#include "platform/desktop/x11/KeyTap.h"

#include "platform/desktop/x11/HotKeyGrabs.h"
#include "platform/desktop/x11/X11Connection.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/TestDesktop.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace quindle::platform::desktop::x11 {

void PrintTo(const KeyEvent& e, std::ostream* os) {
  *os << (e.type == KeyEvent::Type::keyDown ? "keyDown " : "flagsChanged ") << e.keyCode << " flags 0x" << std::hex
      << e.flags << std::dec << (e.autoRepeat ? " repeat" : "");
}

namespace {

using namespace std::chrono_literals;
using testsupport::FixtureProcess;
using testsupport::runOn;
using testsupport::TestDesktop;
using Type = KeyEvent::Type;

// X key codes of the physical modifier keys: xdotool, given a modifier's name, picks a key of its own.
const std::string rightCtrl = "105", rightAlt = "108", leftAlt = "64", leftShift = "50", leftCtrl = "37",
                  leftSuper = "133";

// Handles the tap's events for `span` of real time.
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

class KeyTapOnDesktop : public ::testing::Test {
 protected:
  // Opens a tap on the test desktop that records every event and swallows the codes in `swallow_`.
  std::unique_ptr<KeyTap> openTap(const TestDesktop& desktop) {
    std::string why;
    auto connection = X11Connection::open(desktop.display, why);
    EXPECT_NE(connection, nullptr) << why;
    if (!connection) return nullptr;
    auto tap = KeyTap::open(
        std::move(connection),
        [this](const KeyEvent& e) {
          events_.push_back(e);
          return !swallow_.contains(e.keyCode);
        },
        [this] { return std::vector<int>(grab_.begin(), grab_.end()); }, why);
    EXPECT_NE(tap, nullptr) << why;
    return tap;
  }
  void keys(const TestDesktop& desktop, std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    const auto r = runOn(desktop, args);
    ASSERT_EQ(r.status, 0) << r.out;
  }

  std::vector<KeyEvent> events_;
  std::set<int> swallow_;
  std::set<int> grab_;
};

TEST_F(KeyTapOnDesktop, TurnsRealKeysIntoKeyCodesAndTheFlagsHeldAtThatMoment) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  auto tap = openTap(desktop);
  ASSERT_NE(tap, nullptr);
  namespace f = KeyFlags;
  struct Case {
    const char* name;
    std::vector<std::string> xdotool;
    std::vector<KeyEvent> want;
  };
  const std::vector<Case> cases = {
      {"a plain key", {"key", "v"}, {{Type::keyDown, 9, 0, false}}},
      {"Right Ctrl is fn",
       {"keydown", rightCtrl, "key", "Left", "keyup", rightCtrl},
       {{Type::flagsChanged, 63, f::fn, false},
        {Type::keyDown, 123, f::fn, false},
        {Type::flagsChanged, 63, 0, false}}},
      {"Right Alt is right Option, and Left Alt keeps the flag after it",
       {"keydown", leftAlt, "keydown", rightAlt, "keyup", rightAlt, "keyup", leftAlt},
       {{Type::flagsChanged, 58, f::option, false},
        {Type::flagsChanged, 61, f::option, false},
        {Type::flagsChanged, 61, f::option, false},
        {Type::flagsChanged, 58, 0, false}}},
      {"shift, control and super",
       {"keydown", leftShift, "keydown", leftCtrl, "keydown", leftSuper, "key", "a", "keyup", leftSuper, "keyup",
        leftCtrl, "keyup", leftShift},
       {{Type::flagsChanged, 56, f::shift, false},
        {Type::flagsChanged, 59, f::shift | f::control, false},
        {Type::flagsChanged, 55, f::shift | f::control | f::command, false},
        {Type::keyDown, 0, f::shift | f::control | f::command, false},
        {Type::flagsChanged, 55, f::shift | f::control, false},
        {Type::flagsChanged, 59, f::shift, false},
        {Type::flagsChanged, 56, 0, false}}},
      {"Esc, Return, keypad Enter",
       {"key", "Escape", "key", "Return", "key", "KP_Enter"},
       {{Type::keyDown, 53, 0, false}, {Type::keyDown, 36, 0, false}, {Type::keyDown, 76, 0, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    keys(desktop, c.xdotool);
    pump(*tap, 300ms);
    EXPECT_EQ(events_, c.want);
  }
}

TEST_F(KeyTapOnDesktop, GrabbedKeysAreReplayedOrSwallowedAndTypingGoesOn) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const auto app = FixtureProcess::start(desktop, {"Tap Fixture", "fixture-tap"});
  ASSERT_TRUE(app->activate());
  auto tap = openTap(desktop);
  ASSERT_NE(tap, nullptr);
  grab_ = {9};
  tap->refreshGrabs();
  EXPECT_EQ(tap->grabbedKeys(), (std::vector<int>{9}));

  // Passed: the grabbed V is replayed to the window.
  keys(desktop, {"type", "--delay", "30", "av"});
  pump(*tap, 300ms);
  EXPECT_TRUE(app->waitForText("line", "av"));
  // Swallowed: V never arrives, and the keys after it do.
  swallow_ = {9};
  events_.clear();
  keys(desktop, {"type", "--delay", "30", "vbv"});
  pump(*tap, 300ms);
  EXPECT_TRUE(app->waitForText("line", "avb"));
  EXPECT_EQ(std::count_if(events_.begin(), events_.end(), [](const KeyEvent& e) { return e.keyCode == 9; }), 2);
  // Released again: V types.
  grab_.clear();
  tap->refreshGrabs();
  EXPECT_TRUE(tap->grabbedKeys().empty());
  keys(desktop, {"type", "--delay", "30", "v"});
  pump(*tap, 300ms);
  EXPECT_TRUE(app->waitForText("line", "avbv"));
}

TEST_F(KeyTapOnDesktop, AHeldSwallowedKeyRepeatsAsSwallowedRepeatsWithoutTakingOtherKeys) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const auto app = FixtureProcess::start(desktop, {"Repeat Fixture", "fixture-repeat"});
  ASSERT_TRUE(app->activate());
  auto tap = openTap(desktop);
  ASSERT_NE(tap, nullptr);
  grab_ = swallow_ = {9};
  tap->refreshGrabs();
  keys(desktop, {"keydown", "v"});
  pump(*tap, 900ms);  // past the auto-repeat delay
  keys(desktop, {"key", "x"});
  pump(*tap, 100ms);
  keys(desktop, {"keyup", "v"});
  pump(*tap, 200ms);
  EXPECT_TRUE(app->waitForText("line", "x")) << "the key typed while V was held reached the window";
  std::vector<KeyEvent> vs;
  for (const auto& e : events_) {
    if (e.keyCode == 9) vs.push_back(e);
  }
  ASSERT_FALSE(vs.empty());
  EXPECT_FALSE(vs.front().autoRepeat);
  EXPECT_GT(vs.size(), 1u) << "no auto-repeat arrived";
  for (std::size_t i = 1; i < vs.size(); ++i) EXPECT_TRUE(vs[i].autoRepeat) << i;
}

TEST_F(KeyTapOnDesktop, AKeyWithACombinationHeldElsewhereIsGrabbedInTheOthers) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const auto app = FixtureProcess::start(desktop, {"Shared Fixture", "fixture-shared"});
  ASSERT_TRUE(app->activate());
  std::string why;
  int otherPresses = 0;
  const auto other = HotKeyGrabs::open(
      desktop.display, {55}, [&](unsigned) { ++otherPresses; }, why);
  ASSERT_NE(other, nullptr) << why;
  ASSERT_EQ(other->registered(), (std::vector<unsigned>{55})) << "Ctrl+Alt+V is the other client's";
  auto tap = openTap(desktop);
  ASSERT_NE(tap, nullptr);
  grab_ = swallow_ = {9};
  tap->refreshGrabs();
  EXPECT_EQ(tap->grabbedKeys(), (std::vector<int>{9}));
  keys(desktop, {"type", "--delay", "30", "vav"});
  pump(*tap, 300ms);
  EXPECT_TRUE(app->waitForText("line", "a"));
  keys(desktop, {"key", "ctrl+alt+v"});
  pump(*tap, 200ms);
  other->dispatch();
  for (int i = 0; i < 20 && otherPresses == 0; ++i) {
    pump(*tap, 20ms);
    other->dispatch();
  }
  EXPECT_EQ(otherPresses, 1);
}

TEST_F(KeyTapOnDesktop, AGermanLayoutsAltGrIsRightOption) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  auto tap = openTap(desktop);
  ASSERT_NE(tap, nullptr);
  testsupport::ScopedLayout german(desktop, "de");
  ASSERT_TRUE(german.ok());
  pump(*tap, 200ms);  // the new map
  events_.clear();
  // The physical key, and the symbol wherever xdotool finds it.
  keys(desktop, {"keydown", rightAlt, "keyup", rightAlt, "keydown", "ISO_Level3_Shift", "keyup", "ISO_Level3_Shift"});
  pump(*tap, 300ms);
  EXPECT_EQ(events_, (std::vector<KeyEvent>{{Type::flagsChanged, 61, KeyFlags::option, false},
                                            {Type::flagsChanged, 61, 0, false},
                                            {Type::flagsChanged, 61, KeyFlags::option, false},
                                            {Type::flagsChanged, 61, 0, false}}));
}

}  // namespace
}  // namespace quindle::platform::desktop::x11
