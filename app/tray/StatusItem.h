// app/tray/: the tray icon and its status menu, as data and on Qt. Uses base/, theme/, model/ and field/ (the
// field's fonts).
//
// The tray icon as the dictation controller drives it: the resting microphone or the recording pill with
// the time, clicks, and the status menu popped up below it. The Qt tray adapter draws it and reports its
// clicks; tests record what they were asked. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/tray/StatusMenu.h"

namespace quindle::app {

class StatusItem {
 public:
  virtual ~StatusItem() = default;

  // The resting microphone, in a colour that fits the palette.
  virtual void showMicrophone() = 0;
  // The recording pill: the time recorded so far ("m:ss") on red, and the same time in the tooltip.
  virtual void showPill(const std::string& label) = 0;
  // Whether an image has been set since the icon was made.
  [[nodiscard]] virtual bool hasImage() const = 0;
  // A menu made for this opening, below the icon; it is thrown away once closed.
  virtual void popUpMenu(const StatusMenu& menu) = 0;

  // Set once by the controller: a click on the icon (true: one that asks for the menu), and an entry of
  // the menu chosen, with the entry's value.
  std::function<void(bool menuClick)> onClick;
  std::function<void(StatusAction action, const std::optional<std::string>& value)> onMenuAction;

 protected:
  StatusItem() = default;
  StatusItem(const StatusItem&) = default;
  StatusItem& operator=(const StatusItem&) = default;
};

}  // namespace quindle::app
