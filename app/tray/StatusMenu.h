// The tray's status menu as data, made anew at every opening from the state of that moment: the phase,
// the switches, the file and meeting job and the field's placement. The tray adapter turns it into a menu;
// a chosen entry comes back to the controller as its action and value. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/model/AppStatePhase.h"

namespace quindle::app {

// What a menu entry asks the controller to do.
enum class StatusAction {
  toggleFromMenu,
  cancelFromMenu,
  holdFromMenu,
  toggleAutoPaste,
  togglePressEnter,
  openWindow,
  showIdleField,
  toggleMeeting,
  pickShape,
  toggleMinimized,
  openFileArea,
  openPagesArea,
  openHistory,
  copyLast,
  retryLast,
  resetFieldPosition,
  openSettings,
  quit,
};

struct StatusMenuEntry {
  enum class Kind { item, separator, submenu };
  // caption: the small spaced capitals at the top; status: the large status line under it.
  enum class Style { plain, caption, status };

  Kind kind = Kind::item;
  std::string title;  // as shown: localised, with the Linux words
  Style style = Style::plain;
  std::optional<StatusAction> action;  // none: the entry is disabled
  std::optional<std::string> value;    // handed back with the action ("wide", "square", "tall")
  std::string key;                     // the shortcut shown beside it, empty for none ("Strg+Alt+.")
  bool checked = false;
  std::vector<StatusMenuEntry> submenu;
};

using StatusMenu = std::vector<StatusMenuEntry>;

// The state a menu is made from.
struct StatusMenuState {
  AppStatePhase::Kind phase = AppStatePhase::Kind::idle;
  double elapsed = 0;
  int queuedCount = 0;
  bool pendingPaste = false;
  // The pause of the coming paste can be offered: a countdown runs, pasting is possible.
  bool holdOffered = false;
  bool pasteHeld = false;
  bool autoPaste = true;
  bool pressEnter = false;
  bool meetingActive = false;
  bool fileWorking = false;
  bool hasLastResult = false;
  bool hasLastSamples = false;
  bool fieldDragged = false;  // "hudTopLeft" holds a corner
  std::string hudLayout = "wide";
  bool hudMinimized = false;
};

// The second line of the menu, by phase.
[[nodiscard]] std::string menuStatusLine(AppStatePhase::Kind phase, double elapsed, int queuedCount);

[[nodiscard]] StatusMenu buildStatusMenu(const StatusMenuState& state);

}  // namespace quindle::app
