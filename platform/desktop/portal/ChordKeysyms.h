// The keysyms of a chord in the order a user's hands send them: modifiers down, the key down and up,
// modifiers up in reverse. For the desktop APIs that take keysyms (the RemoteDesktop portal, GNOME's own
// remote-desktop API): the desktop finds the keys on its active layout.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/desktop/wayland/VirtualKeyboard.h"

namespace quindle::platform::desktop::portal {

inline constexpr std::uint32_t kKeysymControlL = 0xffe3;
inline constexpr std::uint32_t kKeysymShiftL = 0xffe1;

// (keysym, pressed) pairs.
[[nodiscard]] inline std::vector<std::pair<std::uint32_t, bool>> chordKeysyms(const wayland::KeyChord& chord) {
  std::vector<std::uint32_t> modifiers;
  if (chord.control) modifiers.push_back(kKeysymControlL);
  if (chord.shift) modifiers.push_back(kKeysymShiftL);
  std::vector<std::pair<std::uint32_t, bool>> out;
  for (const std::uint32_t m : modifiers) out.emplace_back(m, true);
  out.emplace_back(chord.keysym, true);
  out.emplace_back(chord.keysym, false);
  for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) out.emplace_back(*m, false);
  return out;
}

}  // namespace quindle::platform::desktop::portal
