// The application's keys as compositor bindings: the hold key alone (press and release), the three hot
// keys at their places on the keyboard (Ctrl+Alt and the keys at X key codes 60, 61, 59, as the X11
// backend grabs them: bound by the keysyms the user's layout gives there, since a compositor matches a
// virtual keyboard's keys by its own keymap), and the keys bound only while a recording runs or the picker is
// open, named by the hold-key logic's key codes. Each binding's action names what happened, for the instance's key
// messages: "hold-press", "hold-release", "hot-key", "key-<code>" (a key of the hold-key logic pressed).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/wayland/CompositorBinding.h"
#include "platform/desktop/wayland/Keymap.h"

namespace quindle::platform::desktop::wayland {

enum class HoldKeyPlace { rightCtrl, rightAlt, none };

inline constexpr const char* kHoldPress = "hold-press";
inline constexpr const char* kHoldRelease = "hold-release";
inline constexpr const char* kHotKey = "hot-key";

[[nodiscard]] std::vector<CompositorBinding> holdKeyBindings(HoldKeyPlace place);
// The hot keys on `layout` (the user's); a place the layout leaves empty is left out.
[[nodiscard]] std::vector<CompositorBinding> hotKeyBindings(const Keymap& layout);
// The bindings of the hold-key logic's key `code` wanted now, with the hold key held (`holdDown`) or not:
// Esc (53) and the open picker's keys (digits by their place, Delete 51, Left 123) alone, and with the hold
// key too while it is held, since sway tells a key with a modifier from the key alone; V 9, D 2, Return 36
// and keypad Enter 76 only with the hold key and only while it is held, so that Ctrl+V stays the user's in
// every window the rest of the time. None for a code it does not know, or without a hold key where the key
// needs one.
[[nodiscard]] std::vector<CompositorBinding> recordingKeyBindings(int code, HoldKeyPlace place, bool holdDown);
// The key code of a "key-<code>" action; nullopt for any other action.
[[nodiscard]] std::optional<int> keyCodeOf(const std::string& action);

}  // namespace quindle::platform::desktop::wayland
