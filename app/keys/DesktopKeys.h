// The hold key and the hot keys on desktops whose compositor offers no IPC for them (GNOME, KDE): the
// desktop's GlobalShortcuts portal binds the three hot keys and a hold chord (the desktop may let the
// user pick other keys; the log says what it bound), and, where the user is in the `input` group, the
// keyboard devices give the hold key held alone. Both become the key events the hold-key logic knows
// (PushToTalk::handle) or the hot key's action, as on X11 and sway.
//
// Thread rules: main thread (the scheduler's loop); the portal's answers are posted to it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/base/Scheduler.h"
#include "app/base/Subscription.h"
#include "platform/desktop/evdev/HoldKeyWatcher.h"
#include "platform/desktop/x11/KeyEvent.h"

namespace quindle::platform::desktop::portal {
class GlobalShortcutsPortal;
}

namespace quindle::app {

class Settings;

class DesktopKeys {
 public:
  using KeyEvent = platform::desktop::x11::KeyEvent;
  using LogLine = std::function<void(std::string_view)>;

  struct Means {
    bool portal = false;   // the GlobalShortcuts portal on `bus`
    bool devices = false;  // the keyboard devices under `folders`
    std::string bus;       // the session bus address (empty: this process's)
    std::string appId;     // the desktop entry's id, as the portal sees the application
    platform::desktop::evdev::InputFolders folders;
  };

  DesktopKeys(Scheduler& scheduler, Settings& settings, Means means, LogLine log);
  ~DesktopKeys();
  DesktopKeys(const DesktopKeys&) = delete;
  DesktopKeys& operator=(const DesktopKeys&) = delete;

  std::function<bool(const KeyEvent&)> onKeyEvent;  // the hold-key logic
  std::function<void()> onHotKey;
  // Asked when a device's hold key goes down: false while the session is locked or inactive.
  std::function<bool()> typingAllowed = [] { return true; };

  // Opens the means given and binds; what fails is logged and the rest still serves.
  void install();
  // The shortcut `id` of the portal pressed or released; a device's hold-key signal.
  void shortcut(const std::string& id, bool pressed);
  void device(platform::desktop::evdev::HoldSignal signal);
  // A modifier key of the user's is down, as the keyboard devices see it (false without them).
  [[nodiscard]] bool modifiersHeld() const;

  // The portal's ids of the hot keys and the hold chord.
  static constexpr const char* kHoldShortcut = "hold";

 private:
  void holdEvent(bool down, bool combined);

  Scheduler& scheduler_;
  Settings& settings_;
  Means means_;
  LogLine log_;
  std::unique_ptr<platform::desktop::portal::GlobalShortcutsPortal> portal_;
  std::unique_ptr<platform::desktop::evdev::HoldKeyWatcher> watcher_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Scheduler::TaskId watch_ = 0;
  Subscription holdKeySetting_;
};

}  // namespace quindle::app
