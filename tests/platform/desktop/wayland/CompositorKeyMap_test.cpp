// The application's keys as compositor bindings, and the actions they come back as.
#include "platform/desktop/wayland/CompositorKeyMap.h"

#include "platform/desktop/wayland/Keymap.h"
#include "platform/desktop/wayland/SwayKeyBindings.h"

#include <gtest/gtest.h>

namespace quindle::platform::desktop::wayland {
namespace {

TEST(CompositorKeyMap, TheHoldKeyIsBoundAloneForPressAndRelease) {
  const auto rightCtrl = holdKeyBindings(HoldKeyPlace::rightCtrl);
  ASSERT_EQ(rightCtrl.size(), 2u);
  EXPECT_EQ(SwayKeyBindings::bindCommand(rightCtrl[0]), "bindsym --no-repeat Control_R nop quindle-key hold-press");
  EXPECT_EQ(SwayKeyBindings::bindCommand(rightCtrl[1]), "bindsym --release Control_R nop quindle-key hold-release");
  EXPECT_EQ(holdKeyBindings(HoldKeyPlace::rightAlt).size(), 4u) << "Alt_R and AltGr";
  EXPECT_TRUE(holdKeyBindings(HoldKeyPlace::none).empty());
}

TEST(CompositorKeyMap, HotKeysAreBoundAtTheirPlacesByWhatTheLayoutGivesThere) {
  struct Row {
    const char* layout;
    std::vector<std::string> keys;
  };
  for (const Row& r : {Row{"us", {"Ctrl+Alt+period", "Ctrl+Alt+slash", "Ctrl+Alt+comma"}},
                       Row{"de", {"Ctrl+Alt+period", "Ctrl+Alt+minus", "Ctrl+Alt+comma"}}}) {
    std::string why;
    const auto keymap = Keymap::compile({r.layout, "", "", ""}, why);
    ASSERT_TRUE(keymap) << why;
    std::vector<std::string> keys;
    for (const auto& b : hotKeyBindings(*keymap)) {
      keys.push_back(b.keys);
      EXPECT_EQ(b.action, kHotKey);
    }
    EXPECT_EQ(keys, r.keys) << r.layout;
  }
}

TEST(CompositorKeyMap, RecordingKeysGoWithTheHoldKeyAndComeBackAsTheirCodes) {
  struct Row {
    int code;
    HoldKeyPlace place;
    const char* keys;  // nullptr: no binding
  };
  for (const Row& r :
       {Row{53, HoldKeyPlace::rightCtrl, "Escape"}, Row{53, HoldKeyPlace::none, "Escape"},
        Row{9, HoldKeyPlace::rightCtrl, "Ctrl+v"}, Row{2, HoldKeyPlace::rightAlt, "Mod1+d"},
        Row{36, HoldKeyPlace::rightCtrl, "Ctrl+Return"}, Row{76, HoldKeyPlace::rightCtrl, "Ctrl+KP_Enter"},
        Row{9, HoldKeyPlace::none, nullptr}, Row{126, HoldKeyPlace::rightCtrl, nullptr}}) {
    const auto binding = recordingKeyBinding(r.code, r.place);
    if (r.keys == nullptr) {
      EXPECT_FALSE(binding) << r.code;
      continue;
    }
    ASSERT_TRUE(binding) << r.code;
    EXPECT_EQ(binding->keys, r.keys);
    EXPECT_EQ(keyCodeOf(binding->action), r.code);
  }
  for (const char* action : {"hold-press", "key-", "key-12x", "key--1x", "hot-key"}) {
    EXPECT_FALSE(keyCodeOf(action)) << action;
  }
}

}  // namespace
}  // namespace quindle::platform::desktop::wayland
