// The hold key and the hot keys on desktops whose compositor offers no IPC for them (GNOME, KDE): the
// desktop's GlobalShortcuts portal binds the three hot keys and a hold chord (the desktop may let the
// user pick other keys; the log says what it bound), and, where the user is in the `input` group, the
// keyboard devices give the hold key held alone. Both become the key events the hold-key logic knows
// (PushToTalk::handle) or the hot key's action, as on X11 and sway.
//
// A running recording's keys (Esc, V, D, Return and keypad Enter with the hold key, the open picker's
// keys) are bound on the portal in a session of their own for as long as the hold-key logic wants them,
// which keeps them from the window as X11's grabs do; the session is closed when they are no longer
// wanted, and the keys are the user's again. The keyboard devices report them too, but never take them
// from the window (a device is never grabbed): they serve Esc and the picker's keys where the portal
// bound none, and the toggle keys whenever the devices' hold key is down.
//
// Thread rules: main thread (the scheduler's loop); the portal's answers are posted to it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
  // The portal bound none of the hot keys and the hold chord (the dialog cancelled, the desktop refused).
  std::function<void(std::string_view why)> onRefused;
  // What the portal answered: whether it bound the keys, the hold chord and the hot keys it bound (as chords,
  // "Ctrl+Alt+Space"; the desktop's own words where they read as no chord).
  std::function<void(bool bound, std::string holdChord, std::vector<std::string> hotKeys)> onBound;
  // Whether the keyboard devices give the hold key (after install()).
  [[nodiscard]] bool devicesWatched() const { return watcher_ != nullptr; }
  // The hold-key logic's key codes wanted now (PushToTalk::wantedKeys).
  std::function<std::vector<int>()> wantedKeys;
  // Asked when a device's hold key goes down: false while the session is locked or inactive.
  std::function<bool()> typingAllowed = [] { return true; };

  // Opens the means given and binds; what fails is logged and the rest still serves.
  void install();
  // The shortcut `id` of the portal pressed or released; a device's hold-key signal.
  void shortcut(const std::string& id, bool pressed);
  void device(platform::desktop::evdev::HoldSignal signal);
  // A wanted key from the keyboard devices, by the kernel's code.
  void deviceKey(std::uint16_t code, bool withModifier);
  // Follows the keys wanted now; the controller calls it at every phase change.
  void refresh();
  // The portal holds the keys of the recording now.
  [[nodiscard]] bool recordingKeysBound() const { return recordingBound_; }
  // A modifier key of the user's is down, as the keyboard devices see it (false without them).
  [[nodiscard]] bool modifiersHeld() const;

  // The portal's ids of the hot keys and the hold chord.
  static constexpr const char* kHoldShortcut = "hold";

 private:
  void holdEvent(bool down, bool combined);
  void keyEvent(int code, bool holdDown, bool withModifier);
  void bindRecordingKeys(const std::vector<int>& codes);
  // Closes a portal session no longer wanted without waiting for it.
  void retire(std::unique_ptr<platform::desktop::portal::GlobalShortcutsPortal> old);

  Scheduler& scheduler_;
  Settings& settings_;
  Means means_;
  LogLine log_;
  std::unique_ptr<platform::desktop::portal::GlobalShortcutsPortal> portal_;
  std::unique_ptr<platform::desktop::portal::GlobalShortcutsPortal> recordingPortal_;
  std::thread retiring_;  // closing the recording's session before
  std::unique_ptr<platform::desktop::evdev::HoldKeyWatcher> watcher_;
  bool portalServes_ = false;        // the portal bound the hot keys and the hold chord
  bool portalHoldDown_ = false;      // its hold chord is held
  bool deviceHoldDown_ = false;      // the devices' hold key is held
  std::vector<int> recordingCodes_;  // the keys of the recording asked of the portal
  unsigned recordingAsk_ = 0;        // which asking an answer belongs to
  bool recordingBound_ = false;
  bool recordingRefused_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Scheduler::TaskId watch_ = 0;
  Subscription holdKeySetting_;
};

}  // namespace quindle::app
