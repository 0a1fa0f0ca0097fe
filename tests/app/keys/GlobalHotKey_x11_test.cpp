// The global hot keys with real key presses on the test desktop.
#include "app/keys/GlobalHotKey.h"

#include "app/base/VirtualScheduler.h"
#include "platform/desktop/x11/HotKeyGrabs.h"
#include "tests/app/RealTimeLoop.h"
#include "tests/desktop/support/TestDesktop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quindle::app {
namespace {

using namespace std::chrono_literals;
using testsupport::runLoop;
using testsupport::runOn;
using testsupport::TestDesktop;

// Drives a GlobalHotKey with xdotool presses on a test display. The loop both watches the X
// connection and holds the queued action, so a press counts in `actions_` only once the loop has
// run.
class GlobalHotKeyOnDesktop : public ::testing::Test {
 protected:
  // The static pointer must not carry one test's object into the next test.
  ~GlobalHotKeyOnDesktop() override { GlobalHotKey::shared = nullptr; }

  // The caller owns the object; `shared` keeps only a raw pointer to it, and a press reaches the
  // action only while that pointer is set.
  std::unique_ptr<GlobalHotKey> make(const TestDesktop& desktop) {
    auto keys = std::make_unique<GlobalHotKey>(loop_, desktop.display, [this] { ++actions_; });
    GlobalHotKey::shared = keys.get();
    return keys;
  }
  // Presses `chord` and lets the loop handle it; the action must not have run inside the key handling.
  int press(const TestDesktop& desktop, const std::string& chord) {
    const int before = actions_;
    EXPECT_EQ(runOn(desktop, {"xdotool", "key", chord}).status, 0);
    // Only the fd watches: a press queues the action and runs nothing itself.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (loop_.pendingCount() == 0 && std::chrono::steady_clock::now() < deadline) loop_.pollFds(20ms);
    // The wait ends as soon as something is queued. For a chord nobody grabbed it lasts the full
    // two seconds, and the count must be unchanged either way.
    EXPECT_EQ(actions_, before) << chord << ": the action ran inside the key handling";
    // Only here may the queued action run; the difference to `before` lets one test make several
    // presses.
    runLoop(loop_, 300ms);
    return actions_ - before;
  }
  std::vector<int> ids(const GlobalHotKey& keys) {
    std::vector<int> out;
    for (const auto& key : keys.hotKeyRefs) out.push_back(key.id);
    return out;
  }

  VirtualScheduler loop_;
  int actions_ = 0;
};

TEST_F(GlobalHotKeyOnDesktop, EachKeyRunsTheActionOnceWhateverTheLockLights) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const auto keys = make(desktop);
  ASSERT_EQ(ids(*keys), (std::vector<int>{1, 2, 3}));
  for (const std::string lock : {"", "Num_Lock", "Caps_Lock"}) {
    SCOPED_TRACE(lock.empty() ? "no lock" : lock);
    // An X key grab matches the exact modifier state, lock lights included, so a grab for Ctrl+Alt
    // alone would miss the chord while Num Lock is on.
    if (!lock.empty()) runOn(desktop, {"xdotool", "key", lock});
    for (const std::string chord : {"ctrl+alt+period", "ctrl+alt+slash", "ctrl+alt+comma"}) {
      EXPECT_EQ(press(desktop, chord), 1) << chord;
    }
    // A second press switches the lock off again, so the next round starts from the same state.
    if (!lock.empty()) runOn(desktop, {"xdotool", "key", lock});
  }
  EXPECT_EQ(press(desktop, "ctrl+period"), 0) << "Ctrl alone is no hot key";
}

TEST_F(GlobalHotKeyOnDesktop, MinusIsTheSecondKeyOnAGermanLayout) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const auto keys = make(desktop);
  // The layout changes after the keys were grabbed. Minus on the German layout sits on the key
  // that gives slash on the US layout, so the same physical key must still work.
  testsupport::ScopedLayout german(desktop, "de");
  ASSERT_TRUE(german.ok());
  EXPECT_EQ(press(desktop, "ctrl+alt+minus"), 1);
}

TEST_F(GlobalHotKeyOnDesktop, AKeyAnotherClientHoldsIsLeftOut) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  std::string why;
  int otherPresses = 0;
  const auto other = platform::desktop::x11::HotKeyGrabs::open(
      desktop.display, {59}, [&](unsigned) { ++otherPresses; }, why);
  ASSERT_NE(other, nullptr) << why;
  ASSERT_EQ(other->registered(), (std::vector<unsigned>{59}));
  // X gives a key grab to one client at a time, so the other client must hold its key before this
  // object asks; the id 3 is then missing.
  const auto keys = make(desktop);
  EXPECT_EQ(ids(*keys), (std::vector<int>{1, 2}));
  EXPECT_EQ(press(desktop, "ctrl+alt+period"), 1);
  EXPECT_EQ(press(desktop, "ctrl+alt+comma"), 0);
}

TEST_F(GlobalHotKeyOnDesktop, WithoutTheSharedObjectAPressDoesNothing) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const auto keys = make(desktop);
  // This has to follow make(), which sets the pointer. The object itself lives on.
  GlobalHotKey::shared = nullptr;
  EXPECT_EQ(press(desktop, "ctrl+alt+period"), 0);
}

}  // namespace
}  // namespace quindle::app
