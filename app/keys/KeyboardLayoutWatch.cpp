#include "app/keys/KeyboardLayoutWatch.h"

#include "app/base/Log.h"

namespace quindle::app {

std::unique_ptr<KeyboardLayoutWatch> KeyboardLayoutWatch::open(Scheduler& scheduler, const std::string& display,
                                                               std::string& why) {
  std::unique_ptr<KeyboardLayoutWatch> w(new KeyboardLayoutWatch(scheduler));
  w->seat_ = platform::desktop::wayland::SeatKeymap::open(display, why);
  if (!w->seat_) return nullptr;
  w->seat_->onLayout = [raw = w.get()](const platform::desktop::wayland::Keymap& layout) {
    if (raw->onLayout) raw->onLayout(layout);
  };
  w->watch_ = scheduler.watchReadable(w->seat_->fd(), [raw = w.get()] {
    if (raw->seat_->dispatch(std::chrono::milliseconds(0))) return;
    raw->scheduler_.cancel(raw->watch_);
    raw->watch_ = 0;
    Log::app("keys: the Wayland compositor closed the connection; keyboard layout changes are no longer followed");
  });
  return w;
}

KeyboardLayoutWatch::~KeyboardLayoutWatch() { scheduler_.cancel(watch_); }

}  // namespace quindle::app
