// The target picker's desktop on Qt and X11: its Qt panel, the pointer and the screens as Qt sees them, the
// application log, and the watch for clicks outside the panel through XInput2 raw button events on the
// display, which take nothing from the window clicked. Keys come through the hold-key listener: the
// controller hands `keysChanged` the refresh of its grabs.
// Thread rules: the main thread.
#pragma once

#include <functional>
#include <string>

#include "app/base/Scheduler.h"
#include "app/picker/TargetList.h"

namespace quindle::app {

// `display` names the X display to watch for clicks (the application's DISPLAY); without one, or where it
// offers no XInput 2, clicks outside are not seen and only esc or a choice close the picker.
[[nodiscard]] TargetList::Desktop qtPickerDesktop(Scheduler& scheduler, std::string display,
                                                  std::function<void()> keysChanged);

}  // namespace quindle::app
