#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "platform/desktop/wayland/Keymap.h"

namespace quindle::platform::desktop::wayland {

namespace {

constexpr std::uint32_t kShiftL = 0xffe1, kShiftR = 0xffe2, kControlL = 0xffe3, kControlR = 0xffe4;

// The first two shift levels of a key; 0 for a level without a keysym.
using Levels = std::array<std::uint32_t, 2>;

std::string nameOf(std::uint32_t keysym) {
  if (keysym == 0) return "NoSymbol";
  std::array<char, 64> name{};
  return xkb_keysym_get_name(keysym, name.data(), name.size()) > 0 ? std::string(name.data()) : "NoSymbol";
}

std::string keyName(std::uint32_t keycode) { return "<I" + std::to_string(keycode + 8) + ">"; }

// Where each keysym goes: its own key with that key's first two levels when the layout has it there, else a
// key of its own at the first level (a keysym the layout reaches only with AltGr, or does not have at all:
// our keymap is ours, so it needs no modifier the window would have to be told of).
std::map<std::uint32_t, Levels> placeKeys(const Keymap& layout, std::span<const std::uint32_t> keysyms) {
  std::map<std::uint32_t, Levels> keys;
  auto fits = [&](std::uint32_t code, const Levels& levels) {
    const auto found = keys.find(code);
    return found == keys.end() || found->second == levels;
  };
  auto freeCode = [&] {
    std::uint32_t code = kLastKeycode;
    while (code > 0 && keys.contains(code)) --code;
    return code;
  };
  for (const std::uint32_t keysym : keysyms) {
    const bool placed = std::any_of(
        keys.begin(), keys.end(), [&](const auto& key) { return key.second[0] == keysym || key.second[1] == keysym; });
    if (placed) continue;
    const auto stroke = layout.stroke(keysym);
    if (stroke) {
      const auto all = layout.levels(stroke->keycode, stroke->group);
      const Levels own{all.empty() ? 0 : all[0], all.size() > 1 ? all[1] : 0};
      if ((own[0] == keysym || own[1] == keysym) && fits(stroke->keycode, own)) {
        keys[stroke->keycode] = own;
        continue;
      }
      if (fits(stroke->keycode, {keysym, 0})) {
        keys[stroke->keycode] = {keysym, 0};
        continue;
      }
    }
    keys[freeCode()] = {keysym, 0};
  }
  return keys;
}

std::string keymapText(const std::map<std::uint32_t, Levels>& keys) {
  std::string text = "xkb_keymap {\nxkb_keycodes \"quindle\" {\n  minimum = 8;\n  maximum = 255;\n";
  for (const auto& [code, _] : keys) text += "  " + keyName(code) + " = " + std::to_string(code + 8) + ";\n";
  text +=
      "};\n"
      "xkb_types \"quindle\" {\n"
      "  type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; };\n"
      "  type \"TWO_LEVEL\" { modifiers = Shift; map[Shift] = Level2; level_name[Level1] = \"Base\"; "
      "level_name[Level2] = \"Shift\"; };\n"
      "};\n"
      "xkb_compatibility \"quindle\" {\n"
      "  interpret Shift_L { action = SetMods(modifiers = Shift); };\n"
      "  interpret Shift_R { action = SetMods(modifiers = Shift); };\n"
      "  interpret Control_L { action = SetMods(modifiers = Control); };\n"
      "  interpret Control_R { action = SetMods(modifiers = Control); };\n"
      "};\n"
      "xkb_symbols \"quindle\" {\n";
  for (const auto& [code, levels] : keys) {
    text += "  key " + keyName(code) + " { type = \"" + (levels[1] == 0 ? "ONE_LEVEL" : "TWO_LEVEL") +
            "\", symbols[Group1] = [ " + nameOf(levels[0]) + (levels[1] == 0 ? "" : ", " + nameOf(levels[1])) +
            " ] };\n";
  }
  for (const auto& [code, levels] : keys) {
    if (levels[0] == kShiftL || levels[0] == kShiftR) text += "  modifier_map Shift { " + keyName(code) + " };\n";
    if (levels[0] == kControlL || levels[0] == kControlR) text += "  modifier_map Control { " + keyName(code) + " };\n";
  }
  text += "};\n};\n";
  return text;
}

}  // namespace

namespace {

// The modifiers travel as a mask, but a keymap whose Control and Shift no key gives confuses windows that
// look for the keys behind a modifier.
std::vector<std::uint32_t> withModifiers(std::span<const std::uint32_t> keysyms) {
  std::vector<std::uint32_t> wanted(keysyms.begin(), keysyms.end());
  wanted.insert(wanted.end(), {kControlL, kShiftL});
  return wanted;
}

}  // namespace

std::unique_ptr<Keymap> Keymap::compact(const KeymapNames& names, std::span<const std::uint32_t> keysyms,
                                        std::string& why) {
  const auto layout = compileFor(names, withModifiers(keysyms), why);
  return layout ? compact(*layout, keysyms, why) : nullptr;
}

std::unique_ptr<Keymap> Keymap::compact(const Keymap& layout, std::span<const std::uint32_t> keysyms,
                                        std::string& why) {
  return fromText(keymapText(placeKeys(layout, withModifiers(keysyms))), why);
}

}  // namespace quindle::platform::desktop::wayland
