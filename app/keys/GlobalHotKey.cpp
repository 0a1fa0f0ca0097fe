#include "app/keys/GlobalHotKey.h"

#include "platform/desktop/x11/HotKeyGrabs.h"

namespace quindle::app {

std::string GlobalHotKey::chordOf(const HotKey& key) {
  switch (key.id) {
    case 2:
      return "Ctrl+Alt+-";
    case 3:
      return "Ctrl+Alt+,";
    default:
      return "Ctrl+Alt+.";
  }
}

GlobalHotKey* GlobalHotKey::shared = nullptr;

GlobalHotKey::GlobalHotKey(Scheduler& scheduler, const std::string& display, std::function<void()> action)
    : action(std::move(action)), scheduler_(scheduler) {
  std::vector<unsigned> keycodes;
  for (const HotKey& key : hotKeys) keycodes.push_back(key.xKeycode);
  std::string why;
  grabs_ = platform::desktop::x11::HotKeyGrabs::open(
      display, keycodes,
      [this](unsigned) {
        // Handled at once; the action runs on its own turn of the loop, through the shared object.
        scheduler_.post([] {
          if (shared != nullptr && shared->action) shared->action();
        });
      },
      why);
  if (!grabs_) return;
  for (unsigned keycode : grabs_->registered()) {
    for (const HotKey& key : hotKeys) {
      if (key.xKeycode == keycode) hotKeyRefs.push_back(key);
    }
  }
  watch_ = scheduler_.watchReadable(grabs_->fd(), [this] {
    grabs_->dispatch();
    // A display that went away leaves the keys unregistered; the watch would only spin.
    if (!grabs_->alive() && dropWork_ == 0) {
      dropWork_ = scheduler_.post([this] {
        scheduler_.cancel(watch_);
        watch_ = 0;
      });
    }
  });
}

GlobalHotKey::~GlobalHotKey() {
  if (shared == this) shared = nullptr;
  scheduler_.cancel(watch_);
  scheduler_.cancel(dropWork_);
}

}  // namespace quindle::app
