/*
 * Translates X keys into the key codes and flags of KeyEvent by fixed tables, without state.
 * Ordinary keys go through kPositions, which is searched in both directions. Modifiers first get a
 * role, from their symbol or their position, and the role then gives a key code and a flag. KeyTap
 * builds its role table from these functions and uses the reverse search to find which keys to
 * grab.
 */
#include "platform/desktop/x11/KeyTable.h"

#include "platform/desktop/x11/KeyEvent.h"

#include <X11/keysym.h>

#include <array>
#include <utility>

namespace quindle::platform::desktop::x11 {
namespace {

// X key code (evdev) → key code, for the keys of a US keyboard.
constexpr std::pair<unsigned, int> kPositions[] = {
    {9, 53},  // Escape
    {10, 18},   {11, 19},   {12, 20},   {13, 21},   {14, 23},  {15, 22},  {16, 26},  {17, 28},  {18, 25},
    {19, 29},  // 1..0
    {20, 27},  // minus
    {21, 24},  // equal
    {22, 51},  // BackSpace
    {23, 48},  // Tab
    {24, 12},   {25, 13},   {26, 14},   {27, 15},   {28, 17},  {29, 16},  {30, 32},  {31, 34},  {32, 31},
    {33, 35},  // q..p
    {34, 33},  // bracketleft
    {35, 30},  // bracketright
    {36, 36},  // Return
    {37, 59},  // Control_L
    {38, 0},    {39, 1},    {40, 2},    {41, 3},    {42, 5},   {43, 4},   {44, 38},  {45, 40},  {46, 37},  // a..l
    {47, 41},                                                                                              // semicolon
    {48, 39},                                                                                              // apostrophe
    {49, 50},                                                                                              // grave
    {50, 56},                                                                                              // Shift_L
    {51, 42},                                                                                              // backslash
    {52, 6},    {53, 7},    {54, 8},    {55, 9},    {56, 11},  {57, 45},  {58, 46},                        // z..m
    {59, 43},                                                                                              // comma
    {60, 47},                                                                                              // period
    {61, 44},                                                                                              // slash
    {62, 60},                                                                                              // Shift_R
    {63, 67},  // KP_Multiply
    {64, 58},  // Alt_L
    {65, 49},  // space
    {66, 57},  // Caps_Lock
    {67, 122},  {68, 120},  {69, 99},   {70, 118},  {71, 96},  {72, 97},  {73, 98},  {74, 100}, {75, 101},
    {76, 109},                         // F1..F10
    {77, 71},                          // Num_Lock: the keypad's Clear
    {79, 89},   {80, 91},   {81, 92},  // KP_7..KP_9
    {82, 78},                          // KP_Subtract
    {83, 86},   {84, 87},   {85, 88},  // KP_4..KP_6
    {86, 69},                          // KP_Add
    {87, 83},   {88, 84},   {89, 85},  // KP_1..KP_3
    {90, 82},                          // KP_0
    {91, 65},                          // KP_Decimal
    {94, 10},                          // the key beside left Shift on ISO keyboards
    {95, 103},                         // F11
    {96, 111},                         // F12
    {104, 76},                         // KP_Enter
    {105, 63},                         // Control_R: fn
    {106, 75},                         // KP_Divide
    {108, 61},                         // Alt_R
    {110, 115},                        // Home
    {111, 126},                        // Up
    {112, 116},                        // Prior
    {113, 123},                        // Left
    {114, 124},                        // Right
    {115, 119},                        // End
    {116, 125},                        // Down
    {117, 121},                        // Next
    {118, 114},                        // Insert: Help
    {119, 117},                        // Delete: forward delete
    {121, 74},                         // mute
    {122, 73},                         // volume down
    {123, 72},                         // volume up
    {125, 81},                         // KP_Equal
    {133, 55},                         // Super_L: command
    {134, 54},                         // Super_R
    {191, 105}, {192, 107}, {193, 113}, {194, 106}, {195, 64}, {196, 79}, {197, 80}, {198, 90},  // F13..F20
};

}  // namespace

// A symbol not listed, Num Lock among them, gives none, and KeyTap then reports its key as an
// ordinary key-down rather than a change of flags.
ModifierRole modifierRoleOfKeysym(unsigned long keysym) {
  switch (keysym) {
    // The two Ctrl keys have different roles, while the two Shift keys share one.
    case XK_Control_R:
      return ModifierRole::fn;
    case XK_Control_L:
      return ModifierRole::control;
    case XK_Shift_L:
    case XK_Shift_R:
      return ModifierRole::shift;
    case XK_Alt_L:
    case XK_Meta_L:
      return ModifierRole::option;
    case XK_Alt_R:
    case XK_Meta_R:
    // Layouts with AltGr give the right Alt key one of these two symbols; without them it would
    // count as an ordinary key.
    case XK_ISO_Level3_Shift:
    case XK_Mode_switch:
      return ModifierRole::rightOption;
    case XK_Super_L:
    case XK_Super_R:
    case XK_Hyper_L:
    case XK_Hyper_R:
      return ModifierRole::command;
    case XK_Caps_Lock:
      return ModifierRole::capsLock;
    default:
      return ModifierRole::none;
  }
}

// KeyTap::loadKeymap asks this only for keys whose first symbol is NoSymbol. The positions must
// agree with kPositions: 105 is fn here and has code 63 there, the code keyCodeOfRole gives for
// fn.
ModifierRole modifierRoleOfKeycode(unsigned keycode) {
  switch (keycode) {
    case 105:
      return ModifierRole::fn;
    case 37:
      return ModifierRole::control;
    case 50:
    case 62:
      return ModifierRole::shift;
    case 64:
      return ModifierRole::option;
    case 108:
      return ModifierRole::rightOption;
    case 133:
    case 134:
      return ModifierRole::command;
    case 66:
      return ModifierRole::capsLock;
    default:
      return ModifierRole::none;
  }
}

// Gives one code for each role, so both Shift keys get 56 here. KeyTap::onRaw prefers the code of
// the position, which makes right Shift (position 62) 60, except for fn and right Option: those
// keep 63 and 61 wherever the layout puts them.
int keyCodeOfRole(ModifierRole role) {
  switch (role) {
    case ModifierRole::fn:
      return 63;
    case ModifierRole::control:
      return 59;
    case ModifierRole::shift:
      return 56;
    case ModifierRole::option:
      return 58;
    case ModifierRole::rightOption:
      return 61;
    case ModifierRole::command:
      return 55;
    case ModifierRole::capsLock:
      return 57;
    case ModifierRole::none:
      break;
  }
  // No entry of kPositions has the code -1, so it cannot be taken for a key; 0 could, being the
  // code at position 38.
  return -1;
}

// KeyTap::heldFlags combines these over all held keys, so releasing one of two held Shift keys
// leaves the shift flag set.
std::uint64_t flagOfRole(ModifierRole role) {
  switch (role) {
    case ModifierRole::fn:
      return KeyFlags::fn;
    case ModifierRole::control:
      return KeyFlags::control;
    case ModifierRole::shift:
      return KeyFlags::shift;
    case ModifierRole::option:
    // Both Option keys set the same flag; only the key code, 58 or 61, tells them apart.
    case ModifierRole::rightOption:
      return KeyFlags::option;
    case ModifierRole::command:
      return KeyFlags::command;
    // Caps Lock adds no flag, yet KeyTap still reports its press and release as flagsChanged,
    // since its role is not none.
    case ModifierRole::capsLock:
    case ModifierRole::none:
      break;
  }
  return 0;
}

// Each position occurs once in the table, so the first match is the only one: 24 gives 12, while
// 78 has no entry and gives nothing. KeyTap turns that into -1.
std::optional<int> keyCodeOfPosition(unsigned keycode) {
  for (const auto& [position, code] : kPositions) {
    if (position == keycode) return code;
  }
  return std::nullopt;
}

// The codes are unique too, so this undoes keyCodeOfPosition: 12 gives 24 again. If a code were
// entered twice, only its first position would be found, and KeyTap::refreshGrabs would leave the
// other key ungrabbed.
std::optional<unsigned> positionOfKeyCode(int code) {
  for (const auto& [position, c] : kPositions) {
    if (c == code) return position;
  }
  return std::nullopt;
}

}  // namespace quindle::platform::desktop::x11
