// The user's keyboard layout followed through the session on a wlroots compositor: the compositor tells it
// at start and at every change (SeatKeymap), and the paste's virtual keyboard and the hot keys' places
// (both chosen by layout) take each new one, so that a layout switched mid-session needs no restart.
//
// Thread rules: main thread only (the scheduler's loop).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/base/Scheduler.h"
#include "platform/desktop/wayland/SeatKeymap.h"

namespace quindle::app {

class KeyboardLayoutWatch {
 public:
  // On the Wayland display `display`; nullptr with `why` when it cannot be watched.
  [[nodiscard]] static std::unique_ptr<KeyboardLayoutWatch> open(Scheduler& scheduler, const std::string& display,
                                                                 std::string& why);
  ~KeyboardLayoutWatch();
  KeyboardLayoutWatch(const KeyboardLayoutWatch&) = delete;
  KeyboardLayoutWatch& operator=(const KeyboardLayoutWatch&) = delete;

  // Called on the loop with each layout the user changes to.
  std::function<void(const platform::desktop::wayland::Keymap& layout)> onLayout;
  // The user's layout as the compositor told it last; nullptr while it has told none.
  [[nodiscard]] const platform::desktop::wayland::Keymap* layout() const { return seat_->layout(); }

 private:
  explicit KeyboardLayoutWatch(Scheduler& scheduler) : scheduler_(scheduler) {}

  Scheduler& scheduler_;
  std::unique_ptr<platform::desktop::wayland::SeatKeymap> seat_;
  Scheduler::TaskId watch_ = 0;
};

}  // namespace quindle::app
