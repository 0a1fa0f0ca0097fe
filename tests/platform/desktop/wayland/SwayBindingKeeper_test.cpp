// What the binding keeper removes when the application is gone: at once what sway may lose safely, and the
// release binding of a key held alone only once sway has run it.
#include "platform/desktop/wayland/SwayBindingKeeper.h"

#include <gtest/gtest.h>

#include "platform/desktop/wayland/CompositorKeyMap.h"
#include "platform/desktop/wayland/SwayKeyBindings.h"

namespace quindle::platform::desktop::wayland {
namespace {

TEST(SwayBindingKeeper, AHeldKeysReleaseBindingWaitsForItsRelease) {
  std::vector<std::string> listed;
  for (const auto& b : holdKeyBindings(HoldKeyPlace::rightAlt)) listed.push_back(SwayKeyBindings::unbindCommand(b));
  listed.push_back(SwayKeyBindings::unbindCommand({"Ctrl+Alt+period", false, kHotKey, false}));
  listed.push_back(SwayKeyBindings::unbindCommand({"Ctrl+11", false, "key-19", true}));
  const std::vector<std::string> releases = {"unbindsym --release Alt_R", "unbindsym --release ISO_Level3_Shift"};
  const std::vector<std::string> others = {"unbindsym --no-repeat Alt_R", "unbindsym --no-repeat ISO_Level3_Shift",
                                           "unbindsym --no-repeat Ctrl+Alt+period", "unbindcode --no-repeat Ctrl+11"};

  const auto held = SwayBindingKeeper::removals(listed, true);
  EXPECT_EQ(held.now, others);
  EXPECT_EQ(held.afterRelease, releases);

  const auto up = SwayBindingKeeper::removals(listed, false);
  EXPECT_EQ(up.now, listed);
  EXPECT_TRUE(up.afterRelease.empty());
}

// The grab that waits for the key after a chord looks for the key the release binding names, and for no other.
TEST(SwayBindingKeeper, AReleaseBindingNamesTheKeyTheGrabWaitsFor) {
  struct Case {
    HoldKeyPlace place;
    std::vector<std::uint32_t> keysyms;
    std::vector<std::string> modifiers;
  };
  for (const Case& c : {Case{HoldKeyPlace::rightCtrl, {0xffe4}, {"Control"}},
                        Case{HoldKeyPlace::rightAlt, {0xffea, 0xfe03}, {"Mod1", "Mod5"}}}) {
    for (const auto& b : holdKeyBindings(c.place)) {
      const std::string unbind = SwayKeyBindings::unbindCommand(b);
      SCOPED_TRACE(unbind);
      const auto key = SwayBindingKeeper::heldKeyOf(unbind);
      EXPECT_EQ(key.keysyms, b.release ? c.keysyms : std::vector<std::uint32_t>{});
      EXPECT_EQ(key.modifiers, b.release ? c.modifiers : std::vector<std::string>{});
    }
  }
  EXPECT_TRUE(SwayBindingKeeper::heldKeyOf("unbindsym --release Shift_R").keysyms.empty());
  EXPECT_TRUE(SwayBindingKeeper::heldKeyOf("unbindsym --no-repeat Ctrl+v").keysyms.empty());
}

}  // namespace
}  // namespace quindle::platform::desktop::wayland
