// The hold key, the hot keys and the keys of a running recording on sway: bindings added over sway's IPC
// (removed again when this object goes, and whenever the hold-key setting or the recording changes what
// is wanted), whose runs sway reports back on a subscribed connection. Each reported key becomes the key
// event the hold-key logic knows (PushToTalk::handle) or the hot key's action, so the X11 and the sway
// roads share one decision.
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
class SwayKeyBindings;
class SwayBindingEvents;
class Keymap;
}  // namespace quindle::platform::desktop::wayland

namespace quindle::app {

class Settings;

class CompositorKeys {
 public:
  using KeyEvent = platform::desktop::x11::KeyEvent;
  using LogLine = std::function<void(std::string_view)>;

  // On sway's socket `swaySocket`, with the hot keys at their places on `layout`; nullptr with `why`.
  [[nodiscard]] static std::unique_ptr<CompositorKeys> open(Scheduler& scheduler, Settings& settings,
                                                            const std::string& swaySocket,
                                                            const platform::desktop::wayland::Keymap& layout,
                                                            std::string& why, LogLine log = {});
  ~CompositorKeys();
  CompositorKeys(const CompositorKeys&) = delete;
  CompositorKeys& operator=(const CompositorKeys&) = delete;

  std::function<bool(const KeyEvent&)> onKeyEvent;  // the hold-key logic
  std::function<void()> onHotKey;
  // The hold-key logic's key codes wanted now (PushToTalk::wantedKeys).
  std::function<std::vector<int>()> wantedKeys;

  // Binds the hold key of the setting and the hot keys, and listens; names every key that could not be
  // bound in the log.
  void install();
  // Binds the keys wanted now and unbinds the rest; the controller calls it at every phase change.
  void refresh();
  // Takes a key a binding reported ("hold-press", "hot-key", "key-53", ...): from sway's events, or from
  // the instance channel's key messages.
  void take(const std::string& action);
  // The bindings sway holds for us now.
  [[nodiscard]] std::vector<platform::desktop::wayland::CompositorBinding> bound() const;
  [[nodiscard]] bool listening() const { return watch_ != 0; }

 private:
  CompositorKeys(Scheduler& scheduler, Settings& settings, LogLine log);
  void bind(const std::vector<platform::desktop::wayland::CompositorBinding>& bindings);
  void bindHoldKey();
  void readEvents();
  void lost(const std::string& why);

  Scheduler& scheduler_;
  Settings& settings_;
  LogLine log_;
  std::unique_ptr<platform::desktop::wayland::SwayIpc> ipc_;
  std::unique_ptr<platform::desktop::wayland::SwayKeyBindings> bindings_;
  std::unique_ptr<platform::desktop::wayland::SwayBindingEvents> events_;
  std::vector<platform::desktop::wayland::CompositorBinding> hotKeys_;
  std::vector<platform::desktop::wayland::CompositorBinding> holdBindings_;
  std::vector<platform::desktop::wayland::CompositorBinding> recordingBindings_;
  platform::desktop::wayland::HoldKeyPlace holdPlace_ = platform::desktop::wayland::HoldKeyPlace::none;
  bool holdDown_ = false;
  Scheduler::TaskId watch_ = 0;
  Subscription holdKeySetting_;
};

}  // namespace quindle::app
