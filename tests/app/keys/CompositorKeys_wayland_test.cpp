// The hold key, the hot keys and Esc on a headless sway: bindings added over its IPC, typed on the seat
// (wtype), reported back and decided by the same hold-key logic as on X11.
#include "app/keys/CompositorKeys.h"

#include "app/base/VirtualScheduler.h"
#include "app/keys/PushToTalk.h"
#include "app/model/Settings.h"
#include "platform/desktop/wayland/Keymap.h"
#include "platform/desktop/wayland/SwayKeyBindings.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "tests/app/RealTimeLoop.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <future>

namespace quindle::app {
namespace {

using namespace std::chrono_literals;
namespace wl = platform::desktop::wayland;
using testsupport::runLoop;

// Carries a key typed on sway through the whole chain: CompositorKeys turns the binding's report
// into a key event, push_ decides what it means, and the outcome lands as a word in calls_, which
// the tests compare in order. Hot keys skip push_ and are recorded directly.
class CompositorKeysOnSway : public ::testing::Test {
 protected:
  CompositorKeysOnSway() : defaults_(folder_.path() / "defaults.json"), settings_(defaults_) {
    std::string why;
    layout_ = wl::Keymap::compile({"us", "", "", ""}, why);
  }

  // Gives null, after a recorded failure, when the keys could not be opened, so callers assert the
  // result before using it. The callbacks point into this fixture and its push_, so the returned
  // object must not outlive the test.
  std::unique_ptr<CompositorKeys> open(const testsupport::TestDesktop& desktop) {
    push_ = std::make_unique<PushToTalk>(loop_, settings_, std::string(), [](std::string_view) {});
    push_->onHoldStart = [this] { calls_.push_back("start"); };
    push_->onHoldEnd = [this] { calls_.push_back("end"); };
    push_->onEscape = [this] { calls_.push_back("esc"); };
    // Read afresh at each call, so a test flips esc_ and then calls refresh() to have the Esc
    // binding follow.
    push_->escActive = [this] { return esc_; };
    std::string why;
    auto keys = CompositorKeys::open(loop_, settings_, desktop.swaysock, *layout_, why,
                                     [this](std::string_view line) { log_.emplace_back(line); });
    EXPECT_TRUE(keys) << why;
    if (!keys) return keys;
    keys->onKeyEvent = [this](const PushToTalk::KeyEvent& e) { return push_->handle(e); };
    keys->onHotKey = [this] { calls_.push_back("hot key"); };
    keys->wantedKeys = [this] { return push_->wantedKeys(); };
    // Comes after the callbacks are set, so that none is missing once bindings are installed and
    // keys can arrive.
    keys->install();
    return keys;
  }

  // Types with wtype while the loop runs, and lets the loop run on until `done` or three seconds pass.
  bool typeAndWait(const testsupport::TestDesktop& desktop, std::vector<std::string> args,
                   const std::function<bool()>& done) {
    args.insert(args.begin(), "wtype");
    // wtype runs on its own thread because runOn returns only when it has finished, while loop_
    // has to keep turning here to take in the key reports. The captured references stay valid
    // because get() below waits for the thread.
    auto typed = std::async(std::launch::async, [&] { return testsupport::runOn(desktop, args).status; });
    while (typed.wait_for(0ms) != std::future_status::ready) runLoop(loop_, 20ms);
    EXPECT_EQ(typed.get(), 0);
    return runLoop(loop_, 3s, done);
  }

  // The order of these members matters: the path of defaults_ comes from folder_, and settings_ is
  // built from defaults_.
  testing::TempFolder folder_;
  platform::defaults::SettingsStore defaults_;
  Settings settings_;
  VirtualScheduler loop_;
  std::unique_ptr<wl::Keymap> layout_;
  std::unique_ptr<PushToTalk> push_;
  std::vector<std::string> calls_;
  std::vector<std::string> log_;
  bool esc_ = false;
};

TEST_F(CompositorKeysOnSway, RightCtrlHeldAloneRecordsAndTheHotKeyActs) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  settings_.holdKey.set(HoldKey::fn);
  auto keys = open(desktop);
  ASSERT_TRUE(keys);
  EXPECT_TRUE(keys->listening());
  // Held longer than the hold-key logic's start delay: a recording starts, and ends on release.
  const auto held =
      std::to_string(3 * std::chrono::duration_cast<std::chrono::milliseconds>(PushToTalk::startDelay).count());
  // wtype presses with -P, sleeps for -s milliseconds and releases with -p, so the key stays down
  // for three start delays.
  EXPECT_TRUE(
      typeAndWait(desktop, {"-P", "Control_R", "-s", held, "-p", "Control_R"}, [&] { return calls_.size() >= 2; }));
  EXPECT_EQ(calls_, (std::vector<std::string>{"start", "end"}));
  calls_.clear();
  // Both modifiers go down before the period is typed and come up after it, so sway sees the full
  // chord.
  EXPECT_TRUE(typeAndWait(desktop, {"-M", "ctrl", "-M", "alt", "-k", "period", "-m", "alt", "-m", "ctrl"},
                          [&] { return !calls_.empty(); }));
  EXPECT_EQ(calls_, std::vector<std::string>{"hot key"});
}

TEST_F(CompositorKeysOnSway, EscIsBoundOnlyWhileARecordingRunsAndDoesNotReachTheWindow) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  testsupport::FixtureProcess::Options options("Esc Fixture", "fixture-esc");
  options.wayland = true;
  const auto app = testsupport::FixtureProcess::start(desktop, options);
  // The fixture window needs the focus, since keys that sway has not bound go to the focused
  // window.
  ASSERT_TRUE(app->activate());
  auto keys = open(desktop);
  ASSERT_TRUE(keys);
  // Counts instead of merely finding, so a second Esc binding left by refresh() would show up as
  // 2.
  auto escBindings = [&] {
    const auto bound = keys->bound();
    return std::count_if(bound.begin(), bound.end(), [](const auto& b) { return b.keys == "Escape"; });
  };
  EXPECT_EQ(escBindings(), 0);
  esc_ = true;
  keys->refresh();
  EXPECT_EQ(escBindings(), 1);
  EXPECT_TRUE(typeAndWait(desktop, {"-k", "Escape", "-k", "x"}, [&] { return !calls_.empty(); }));
  EXPECT_EQ(calls_, std::vector<std::string>{"esc"});
  EXPECT_TRUE(app->waitForText("line", "x")) << "the window keeps its focus and takes the next key";
  esc_ = false;
  keys->refresh();
  EXPECT_EQ(escBindings(), 0);
}

TEST_F(CompositorKeysOnSway, AChangedHoldKeySettingRebindsAndTheBindingsLeaveWithTheObject) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  settings_.holdKey.set(HoldKey::fn);
  auto keys = open(desktop);
  ASSERT_TRUE(keys);
  auto has = [&](const std::string& k) {
    const auto b = keys->bound();
    return std::any_of(b.begin(), b.end(), [&](const auto& x) { return x.keys == k; });
  };
  EXPECT_TRUE(has("Control_R"));
  // The change must take effect within set() itself: no refresh() and no turn of the loop comes
  // before the checks.
  settings_.holdKey.set(HoldKey::rightOption);
  EXPECT_FALSE(has("Control_R"));
  EXPECT_TRUE(has("Alt_R"));
  settings_.holdKey.set(HoldKey::off);
  EXPECT_FALSE(has("Alt_R"));
  // Turning the hold key off takes away its binding alone; the hot keys stay.
  EXPECT_TRUE(has("Ctrl+Alt+period"));
  keys.reset();
  std::string why;
  // The bindings are probed over a fresh connection, as keys is gone. Sway refuses to unbind what
  // is not bound, so a successful unbind would mean a binding was left behind.
  auto ipc = wl::SwayIpc::connect(desktop.swaysock, why);
  ASSERT_TRUE(ipc) << why;
  for (const auto& b : wl::hotKeyBindings(*layout_)) {
    const auto result = ipc->run(wl::SwayKeyBindings::unbindCommand(b), why);
    ASSERT_TRUE(result && result->size() == 1) << why;
    EXPECT_FALSE(result->front().success) << b.keys << " is still bound after the application went";
  }
}

}  // namespace
}  // namespace quindle::app
