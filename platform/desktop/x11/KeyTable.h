// Translation of X key codes into the key codes and modifier flags of KeyEvent. Keys are told apart by
// where they sit (evdev key codes, the same on every layout), except the modifiers, which are told by
// the key symbol the current layout gives them: AltGr on a German layout is the right Option key.
// Right Ctrl stands for fn, the one key a PC keyboard has no other use for held alone.
#pragma once

#include <cstdint>
#include <optional>

namespace quindle::platform::desktop::x11 {

enum class ModifierRole { none, fn, control, shift, option, rightOption, command, capsLock };

// The role a key symbol gives its key (the symbol of the key's first level).
[[nodiscard]] ModifierRole modifierRoleOfKeysym(unsigned long keysym);
// The role of a key by its position, for keys whose symbol says nothing (none for other keys).
[[nodiscard]] ModifierRole modifierRoleOfKeycode(unsigned keycode);

// The KeyEvent key code of a modifier role: fn 63, right Option 61, and the left-hand codes of the
// others. -1 for none.
[[nodiscard]] int keyCodeOfRole(ModifierRole role);
// The flag a held key of this role sets (0 for caps lock and none).
[[nodiscard]] std::uint64_t flagOfRole(ModifierRole role);

// The key code of the key at X key code `keycode` on a US keyboard; nullopt for keys that have none.
[[nodiscard]] std::optional<int> keyCodeOfPosition(unsigned keycode);
// The X key code of the position that has key code `code`; nullopt when no position has it.
[[nodiscard]] std::optional<unsigned> positionOfKeyCode(int code);

}  // namespace quindle::platform::desktop::x11
