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

// What a recording's key is bound as, with the hold key held or not: Esc and the picker's keys alone and,
// while the hold key is held, with its modifier too (sway tells them apart); the chords only while it is held,
// so that Ctrl+V is the user's in every window the rest of the time.
TEST(CompositorKeyMap, RecordingKeysAreBoundAsTheyCanBePressedNow) {
  struct Row {
    int code;
    HoldKeyPlace place;
    bool holdDown;
    std::vector<std::string> commands;
  };
  const std::vector<Row> rows = {
      {53, HoldKeyPlace::rightCtrl, false, {"bindsym --no-repeat Escape nop quindle-key key-53"}},
      {53,
       HoldKeyPlace::rightCtrl,
       true,
       {"bindsym --no-repeat Escape nop quindle-key key-53", "bindsym --no-repeat Ctrl+Escape nop quindle-key key-53"}},
      {53, HoldKeyPlace::none, true, {"bindsym --no-repeat Escape nop quindle-key key-53"}},
      {9, HoldKeyPlace::rightCtrl, false, {}},
      {9, HoldKeyPlace::rightCtrl, true, {"bindsym --no-repeat Ctrl+v nop quindle-key key-9"}},
      {2,
       HoldKeyPlace::rightAlt,
       true,
       {"bindsym --no-repeat Mod1+d nop quindle-key key-2", "bindsym --no-repeat Mod5+d nop quindle-key key-2"}},
      {36, HoldKeyPlace::rightCtrl, true, {"bindsym --no-repeat Ctrl+Return nop quindle-key key-36"}},
      {76, HoldKeyPlace::rightCtrl, true, {"bindsym --no-repeat Ctrl+KP_Enter nop quindle-key key-76"}},
      {9, HoldKeyPlace::none, true, {}},
      // The picker's digits by their place (the number row's 2 is X key code 11, the keypad's 0 is 90).
      {19, HoldKeyPlace::rightCtrl, false, {"bindcode --no-repeat 11 nop quindle-key key-19"}},
      {19,
       HoldKeyPlace::rightCtrl,
       true,
       {"bindcode --no-repeat 11 nop quindle-key key-19", "bindcode --no-repeat Ctrl+11 nop quindle-key key-19"}},
      {82, HoldKeyPlace::rightCtrl, false, {"bindcode --no-repeat 90 nop quindle-key key-82"}},
      {51, HoldKeyPlace::rightCtrl, false, {"bindcode --no-repeat 22 nop quindle-key key-51"}},
      {126, HoldKeyPlace::rightCtrl, true, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.code) + (r.holdDown ? " held" : " not held"));
    std::vector<std::string> commands;
    for (const auto& b : recordingKeyBindings(r.code, r.place, r.holdDown)) {
      commands.push_back(SwayKeyBindings::bindCommand(b));
      EXPECT_EQ(keyCodeOf(b.action), r.code);
    }
    EXPECT_EQ(commands, r.commands);
  }
  for (const char* action : {"hold-press", "key-", "key-12x", "key--1x", "hot-key"}) {
    EXPECT_FALSE(keyCodeOf(action)) << action;
  }
}

}  // namespace
}  // namespace quindle::platform::desktop::wayland
