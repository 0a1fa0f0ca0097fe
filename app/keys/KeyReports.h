// What each key backend reports having bound, and the keys that work for the hold-key setting with them
// (WorkingKeys): the keys the field, the windows and the settings name. The launch code keeps one report,
// fills it as the backends answer, and sets the working keys anew at every answer and setting change.
//
// Plain data and a pure function; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/base/WorkingKeys.h"
#include "app/model/HoldKey.h"

namespace quindle::app {

struct KeyReports {
  bool waylandSession = false;  // X11 reaches XWayland's windows only
  // The X display: keys observed (the hold key held alone), and the hot keys grabbed, as chords.
  bool x11Keys = false;
  std::vector<std::string> x11HotKeys;
  // A compositor's bindings (sway, Hyprland): whether its hold-key binding holds, the hot keys bound, and
  // why the others were not (the user's own configuration binds them).
  bool compositor = false;
  bool compositorHold = false;
  std::vector<std::string> compositorHotKeys;
  // The GlobalShortcuts portal: asked; its answer (nullopt while the desktop's dialog is open), the hold
  // chord and the hot keys it bound, as chords.
  bool portal = false;
  std::optional<bool> portalBound;
  std::string portalHoldChord;
  std::vector<std::string> portalHotKeys;
  // The keyboard devices give the setting's key held alone.
  bool devices = false;

  friend bool operator==(const KeyReports&, const KeyReports&) = default;
};

// The hold key and the hot key that work with these backends for this setting.
[[nodiscard]] WorkingKeys workingKeysFor(HoldKey setting, const KeyReports& reports);

}  // namespace quindle::app
