// The bindings' sway commands, and finding the user's own bindings in a sway configuration.
#include "platform/desktop/wayland/SwayKeyBindings.h"

#include <gtest/gtest.h>

namespace quindle::platform::desktop::wayland {
namespace {

TEST(CompositorBinding, KeyCombinationsCompareAsTheCompositorSeesThem) {
  struct Row {
    const char* a;
    const char* b;
    bool same;
  };
  for (const Row& r :
       {Row{"Ctrl+Alt+period", "Mod1+Control+Period", true}, Row{"Ctrl+Alt+period", "Alt+Ctrl+period", true},
        Row{"Mod4+Return", "Super+return", true}, Row{"Control_R", "control_r", true},
        Row{"Ctrl+Alt+period", "Ctrl+period", false}, Row{"Ctrl+Alt+period", "Ctrl+Alt+comma", false},
        Row{"Control_R", "Ctrl", false}, Row{"Ctrl++", "Control++", true}}) {
    EXPECT_EQ(normalisedKeys(r.a) == normalisedKeys(r.b), r.same)
        << r.a << " -> " << normalisedKeys(r.a) << ", " << r.b << " -> " << normalisedKeys(r.b);
  }
}

TEST(CompositorBinding, ShellQuotingKeepsAWordWhole) {
  EXPECT_EQ(shellQuoted("/opt/my apps/quindle"), "'/opt/my apps/quindle'");
  EXPECT_EQ(shellQuoted("it's"), "'it'\\''s'");
}

TEST(SwayKeyBindings, PressBindingsDoNotRepeatAndReleaseBindingsFireOnRelease) {
  EXPECT_EQ(SwayKeyBindings::bindCommand({"Control_R", false, "hold-press"}),
            "bindsym --no-repeat Control_R nop quindle-key hold-press");
  EXPECT_EQ(SwayKeyBindings::bindCommand({"Control_R", true, "hold-release"}),
            "bindsym --release Control_R nop quindle-key hold-release");
  EXPECT_EQ(SwayKeyBindings::actionOf(SwayKeyBindings::commandFor("toggle")), "toggle");
  EXPECT_EQ(SwayKeyBindings::actionOf("exec foot"), "") << "a binding of the user's";
  EXPECT_EQ(SwayKeyBindings::unbindCommand({"Control_R", true, "x"}), "unbindsym --release Control_R");
  EXPECT_EQ(SwayKeyBindings::unbindCommand({"Ctrl+Alt+period", false, "x"}), "unbindsym --no-repeat Ctrl+Alt+period");
}

TEST(SwayKeyBindings, FindsTheUsersBindingsOfTheDefaultModeWithTheirVariables) {
  const std::string config = R"(# my sway
set $mod Mod4
set $term foot
set $left h
bindsym $mod+Return exec $term
bindsym --to-code $mod+$left focus left
  bindsym Ctrl+Alt+period exec mine   # indented
# bindsym Ctrl+Alt+comma exec commented-out
mode "resize" {
    bindsym Escape mode "default"
    bindsym Return mode "default"
}
bindsym Print exec grim
)";
  const auto found = SwayKeyBindings::userBindings(config);
  const std::vector<std::string> want = {normalisedKeys("Super+Return"), normalisedKeys("Mod4+h"),
                                         normalisedKeys("Alt+Ctrl+period"), normalisedKeys("Print")};
  EXPECT_EQ(found, want) << "Escape and Return bind in the resize mode only";
}

}  // namespace
}  // namespace quindle::platform::desktop::wayland
