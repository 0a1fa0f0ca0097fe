// The translation of X key codes: the positions the hold-key logic and the hot keys rely on, and a
// table that reads back the same way in both directions.
#include "platform/desktop/x11/KeyTable.h"

#include "platform/desktop/x11/KeyEvent.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <map>

namespace quindle::platform::desktop::x11 {
namespace {

TEST(KeyTable, KnowsTheKeysTheLogicAndTheHotKeysNameByPosition) {
  const std::map<unsigned, int> positions = {
      {9, 53},                                         // Esc
      {55, 9},                                         // V
      {40, 2},                                         // D
      {36, 36},                                        // Return
      {104, 76},                                       // keypad Enter
      {105, 63},                                       // Right Ctrl: fn
      {108, 61},                                       // Right Alt
      {60, 47},                                        // period
      {61, 44},                                        // slash (minus on a German layout)
      {59, 43},                                        // comma
      {113, 123}, {114, 124}, {116, 125}, {111, 126},  // arrows
  };
  for (const auto& [x, code] : positions) {
    SCOPED_TRACE(x);
    EXPECT_EQ(keyCodeOfPosition(x), code);
    EXPECT_EQ(positionOfKeyCode(code), x);
  }
  EXPECT_EQ(keyCodeOfPosition(255), std::nullopt);
  EXPECT_EQ(positionOfKeyCode(1000), std::nullopt);
}

TEST(KeyTable, EveryPositionReadsBackToItself) {
  for (unsigned x = 0; x < 256; ++x) {
    if (const auto code = keyCodeOfPosition(x)) {
      SCOPED_TRACE(x);
      EXPECT_EQ(positionOfKeyCode(*code), x) << "key code " << *code << " has two positions";
    }
  }
}

TEST(KeyTable, ModifierRolesComeFromTheSymbolAndGiveTheirFlags) {
  struct Case {
    unsigned long keysym;
    ModifierRole role;
    int code;
    std::uint64_t flag;
  };
  const Case cases[] = {
      {XK_Control_R, ModifierRole::fn, 63, KeyFlags::fn},
      {XK_Control_L, ModifierRole::control, 59, KeyFlags::control},
      {XK_Alt_R, ModifierRole::rightOption, 61, KeyFlags::option},
      {XK_ISO_Level3_Shift, ModifierRole::rightOption, 61, KeyFlags::option},
      {XK_Alt_L, ModifierRole::option, 58, KeyFlags::option},
      {XK_Shift_R, ModifierRole::shift, 56, KeyFlags::shift},
      {XK_Super_L, ModifierRole::command, 55, KeyFlags::command},
      {XK_Caps_Lock, ModifierRole::capsLock, 57, 0},
      {XK_v, ModifierRole::none, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keysym);
    EXPECT_EQ(modifierRoleOfKeysym(c.keysym), c.role);
    EXPECT_EQ(keyCodeOfRole(c.role), c.code);
    EXPECT_EQ(flagOfRole(c.role), c.flag);
  }
}

}  // namespace
}  // namespace quindle::platform::desktop::x11
