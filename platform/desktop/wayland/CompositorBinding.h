// A key binding the application adds to a compositor at run time: the keys in the compositor's own
// syntax ("Ctrl+Alt+period", "Control_R"), whether it fires on release, and the action it stands for (the
// word of the instance channel's key message: "hold-press", "toggle", ...). How the action comes back
// is the compositor's: sway reports the bindings it runs on its IPC; Hyprland can only run a command,
// the application's "--key" form. Plus the comparison of key combinations as a compositor sees them, so
// that a binding the user has already made is found.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quindle::platform::desktop::wayland {

struct CompositorBinding {
  std::string keys;
  bool release = false;
  std::string action;
  // The key is a key code (xkb's, as X11's: "Ctrl+Alt+60"), a place on the keyboard whatever the layout
  // gives there; else a keysym name.
  bool byCode = false;

  bool operator==(const CompositorBinding&) const = default;
};

// The combination in one spelling: modifiers by one name each ("ctrl", "alt", "shift", "super", "mod3",
// "mod5"), sorted, then the key, all in lower case: "Control+Mod1+Period" and "Alt+Ctrl+period" agree.
[[nodiscard]] std::string normalisedKeys(std::string_view keys);

// Quotes `word` for a POSIX shell.
[[nodiscard]] std::string shellQuoted(std::string_view word);

}  // namespace quindle::platform::desktop::wayland
