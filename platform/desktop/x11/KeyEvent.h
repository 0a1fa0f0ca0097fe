// One key event as the hold-key logic sees it, in the terms of the keyboards it was written for: the
// virtual key code of the key and the modifier flags held at that moment. The X11 key tap makes these
// from raw X key events (KeyTable holds the translation).
#pragma once

#include <cstdint>

namespace quindle::platform::desktop::x11 {

// Modifier flags of a KeyEvent.
namespace KeyFlags {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t fn = 0x800000;
}  // namespace KeyFlags

struct KeyEvent {
  enum class Type {
    keyDown,       // a key that is not a modifier went down (or repeats)
    flagsChanged,  // a modifier key went down or up; `flags` are those held afterwards
  };
  Type type = Type::keyDown;
  int keyCode = 0;
  std::uint64_t flags = 0;
  bool autoRepeat = false;  // a key-down of a key that was already down

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

}  // namespace quindle::platform::desktop::x11
