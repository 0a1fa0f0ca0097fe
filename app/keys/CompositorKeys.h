// The hold key, the hot keys and the keys of a running recording on a wlroots compositor: bindings added
// at run time (removed again when this object goes, and whenever the hold-key setting or the recording
// changes what is wanted). sway's are added over its IPC and reported back on a subscribed connection;
// Hyprland's over its command socket, and as it can only run a command, each runs the application's
// "--key" form, whose message the instance channel hands to take(). Each reported key becomes the key
// event the hold-key logic knows (PushToTalk::handle) or the hot key's action, so the X11 and the
// compositors' roads share one decision.
//
// The keys of a recording are bound only while they apply: Esc and the open picker's keys alone, and with
// the hold key while it is held; the hold key's chords (V, D, Return) only while it is held. sway never runs
// the hold key's release binding after a chord (another key went down meanwhile), so on sway the keyboard is
// held through an input method's grab while the hold key is (HoldKeyGrab.h), which sees that release. Where
// no grab can be had (another input method holds the seat), the recording ends after a chord at the next
// press of the hold key, Esc or the hot key.
//
// Thread rules: main thread only (the scheduler's loop).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/Scheduler.h"
#include "app/base/Subscription.h"
#include "app/model/HoldKey.h"
#include "platform/desktop/wayland/CompositorKeyMap.h"
#include "platform/desktop/x11/KeyEvent.h"

namespace quindle::platform::desktop::wayland {
class SwayIpc;
class KeyBindings;
class SwayBindingEvents;
class SwayBindingKeeper;
class HoldKeyGrab;
class Keymap;
}  // namespace quindle::platform::desktop::wayland

namespace quindle::app {

class Settings;

class CompositorKeys {
 public:
  using KeyEvent = platform::desktop::x11::KeyEvent;
  using LogLine = std::function<void(std::string_view)>;

  // On sway's socket `swaySocket`, with the hot keys at their places on `layout`; nullptr with `why`. With
  // `keeper` (this program's path) a binding keeper is started, which removes the bindings should this
  // process die without removing them (SwayBindingKeeper.h). With `waylandDisplay` (sway's WAYLAND_DISPLAY)
  // the hold key's release is also watched through a keyboard grab (HoldKeyGrab.h).
  [[nodiscard]] static std::unique_ptr<CompositorKeys> open(Scheduler& scheduler, Settings& settings,
                                                            const std::string& swaySocket,
                                                            const platform::desktop::wayland::Keymap& layout,
                                                            std::string& why, LogLine log = {},
                                                            const std::string& keeper = {},
                                                            const std::string& waylandDisplay = {});
  // On Hyprland's command socket `socket`, each binding running `keyCommand(action)` (the application's
  // "--key" form, which comes back through take()); nullptr with `why` when the socket does not answer.
  using KeyCommand = std::function<std::string(const std::string& action)>;
  [[nodiscard]] static std::unique_ptr<CompositorKeys> openHyprland(Scheduler& scheduler, Settings& settings,
                                                                    const std::string& socket,
                                                                    const platform::desktop::wayland::Keymap& layout,
                                                                    KeyCommand keyCommand, std::string& why,
                                                                    LogLine log = {});
  ~CompositorKeys();
  CompositorKeys(const CompositorKeys&) = delete;
  CompositorKeys& operator=(const CompositorKeys&) = delete;

  std::function<bool(const KeyEvent&)> onKeyEvent;  // the hold-key logic
  std::function<void()> onHotKey;
  // What the compositor holds for the user after each binding of the hold key and the hot keys: whether the
  // hold key's bindings hold, and the hot keys bound, as chords ("Ctrl+Alt+.").
  std::function<void(bool holdBound, std::vector<std::string> hotKeys)> onBound;
  // The hold-key logic's key codes wanted now (PushToTalk::wantedKeys).
  std::function<std::vector<int>()> wantedKeys;

  // Binds the hold key of the setting and the hot keys, and listens; names every key that could not be
  // bound in the log.
  void install();
  // Binds the keys wanted now and unbinds the rest; the controller calls it at every phase change.
  void refresh();
  // Binds the hot keys anew at their places on `layout` when the user's layout changed them.
  void followLayout(const platform::desktop::wayland::Keymap& layout);
  // Takes a key a binding reported ("hold-press", "hot-key", "key-53", ...): from sway's events, or from
  // the instance channel's key messages (Hyprland's bindings).
  void take(const std::string& action);
  // The bindings the compositor holds for us now.
  [[nodiscard]] std::vector<platform::desktop::wayland::CompositorBinding> bound() const;
  // Whether the keys' reports can still arrive (sway's event connection is open, or the keys come by
  // the instance channel).
  [[nodiscard]] bool listening() const { return installed_ && (!events_ || watch_ != 0); }

 private:
  CompositorKeys(Scheduler& scheduler, Settings& settings, std::string compositor, LogLine log);
  void bind(const std::vector<platform::desktop::wayland::CompositorBinding>& bindings);
  void bindHoldKey();
  void readEvents();
  void lost(const std::string& why);
  void reportBound();
  void holdReleased();
  void openGrab(const std::string& display, const platform::desktop::wayland::Keymap& layout);

  Scheduler& scheduler_;
  Settings& settings_;
  std::string compositor_;  // its name in the log: "sway", "Hyprland"
  LogLine log_;
  std::unique_ptr<platform::desktop::wayland::SwayIpc> ipc_;               // sway's; the bindings use it
  std::unique_ptr<platform::desktop::wayland::SwayBindingKeeper> keeper_;  // sway's; outlives the bindings
  std::unique_ptr<platform::desktop::wayland::KeyBindings> bindings_;
  std::unique_ptr<platform::desktop::wayland::SwayBindingEvents> events_;  // sway's only
  std::unique_ptr<platform::desktop::wayland::HoldKeyGrab> grab_;          // sway's, where it can grab
  std::vector<platform::desktop::wayland::CompositorBinding> hotKeys_;
  std::vector<platform::desktop::wayland::CompositorBinding> holdBindings_;
  std::vector<platform::desktop::wayland::CompositorBinding> recordingBindings_;
  platform::desktop::wayland::HoldKeyPlace holdPlace_ = platform::desktop::wayland::HoldKeyPlace::none;
  bool holdDown_ = false;
  bool releaseTold_ = false;  // the grab told this press's release before the release binding did
  bool grabRefusalLogged_ = false;
  bool installed_ = false;
  Scheduler::TaskId watch_ = 0;
  Scheduler::TaskId grabWatch_ = 0;
  Subscription holdKeySetting_;
};

}  // namespace quindle::app
