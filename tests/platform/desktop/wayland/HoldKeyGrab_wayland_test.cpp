// The hold key's keyboard grab on a headless sway, with the hold key bound as the application binds it: the
// release is seen after another key went down, and what the user types meanwhile reaches the window in front
// (the fixture's line edit) with the modifiers as they are when it is typed, none of it lost.
#include "platform/desktop/wayland/HoldKeyGrab.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/desktop/wayland/CompositorKeyMap.h"
#include "platform/desktop/wayland/SwayKeyBindings.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/SwayTree.h"
#include "tests/desktop/support/WaylandClient.h"

namespace quindle::platform::desktop::wayland {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kKeysymA = 0x0061;
constexpr std::uint32_t kKeysymB = 0x0062;
constexpr std::uint32_t kKeysymC = 0x0063;
constexpr std::uint32_t kKeysymD = 0x0064;

// Dispatches the grab's events until `seen` or ten seconds have passed.
bool pumpUntil(HoldKeyGrab& grab, const std::function<bool()>& seen) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!seen()) {
    if (std::chrono::steady_clock::now() >= until || !grab.dispatch()) return seen();
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(HoldKeyGrab, SeesTheHoldKeysReleaseAfterAnotherKeyAndPassesOnWhatIsTypedMeanwhile) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  // The hold key bound as the application binds it: its press never reaches the window.
  for (const auto& binding : holdKeyBindings(HoldKeyPlace::rightCtrl)) {
    ASSERT_EQ(testsupport::swaymsg(desktop, {SwayKeyBindings::bindCommand(binding)}).status, 0);
  }
  testsupport::FixtureProcess::Options options("Grab Fixture", "fixture-grab");
  options.wayland = true;
  const auto fixture = testsupport::FixtureProcess::start(desktop, options);
  ASSERT_TRUE(fixture->activate());

  std::string why;
  auto userConnection = testsupport::connectTo(desktop, why);
  ASSERT_TRUE(userConnection) << why;
  auto user = VirtualKeyboard::create(*userConnection, KeymapNames{"us", "", "", ""}, why);
  ASSERT_TRUE(user) << why;
  auto layout = Keymap::compile({"us", "", "", ""}, why);
  ASSERT_TRUE(layout) << why;
  auto grab = HoldKeyGrab::open(desktop.wayland, *layout, why);
  ASSERT_TRUE(grab) << why;
  int releases = 0;
  grab->onReleased = [&releases] { ++releases; };
  std::string refused;
  grab->onRefused = [&refused](const std::string& w) { refused = w; };

  const auto typed = [&](std::uint32_t keysym) { return user->press(keysym, why) && user->release(keysym, why); };
  ASSERT_TRUE(user->press(kKeysymControlR, why)) << why;
  grab->start({kKeysymControlR}, {"Control"});
  ASSERT_TRUE(pumpUntil(*grab, [&] { return grab->holding() || !refused.empty(); })) << "the grab never held";
  ASSERT_TRUE(refused.empty()) << refused;

  // A, pressed with Right Ctrl, is still down when Right Ctrl goes up: the release ends the hold at once, and
  // the grab stays until A is up, passing on B and C, typed without Ctrl now.
  ASSERT_TRUE(user->press(kKeysymA, why)) << why;
  ASSERT_TRUE(user->release(kKeysymControlR, why)) << why;
  EXPECT_TRUE(pumpUntil(*grab, [&] { return releases == 1; })) << "the release after A went unseen";
  EXPECT_TRUE(grab->active()) << "the grab went while A was down";
  ASSERT_TRUE(typed(kKeysymB) && typed(kKeysymC)) << why;
  ASSERT_TRUE(user->release(kKeysymA, why)) << why;
  EXPECT_TRUE(pumpUntil(*grab, [&] { return !grab->active(); })) << "the grab stayed after every key was up";
  ASSERT_TRUE(typed(kKeysymD)) << why;
  EXPECT_TRUE(pumpUntil(*grab, [&] { return fixture->text("line") == "bcd"; }))
      << "the window's line: " << fixture->text("line").value_or("(nothing)");
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(testsupport::focusedView(desktop).value_or(testsupport::SwayView{}).appId, "fixture-grab")
      << "the window lost the focus";
}

}  // namespace
}  // namespace quindle::platform::desktop::wayland
