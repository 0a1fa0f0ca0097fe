// The keys on this desktop: the X display's hot keys and hold key, the compositor's bindings (sway,
// Hyprland) or the desktop's shortcuts portal and keyboard devices beside them, the keyboard layout they
// follow, and what each reports having bound, from which the keys every text names are published.
// Main thread; lives until the controller is gone.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/base/Scheduler.h"
#include "app/base/Subscription.h"
#include "app/keys/CompositorKeys.h"
#include "app/keys/DesktopKeys.h"
#include "app/keys/GlobalHotKey.h"
#include "app/keys/KeyReports.h"
#include "app/keys/KeyboardLayoutWatch.h"
#include "app/keys/PushToTalk.h"
#include "app/model/Settings.h"
#include "platform/desktop/wayland/Keymap.h"

namespace quindle::app {

class DictationController;
class DesktopTargetList;
struct DesktopProbe;

class KeyBackends {
 public:
  struct Context {
    Scheduler& scheduler;
    Settings& settings;
    const DesktopProbe& probe;
    platform::desktop::wayland::KeymapNames layout;
    std::string display;  // the X display the keys are taken on; empty: none
    bool x11 = false;
    DictationController* const& controller;  // told when the desktop refuses the shortcuts; null until it exists
  };

  explicit KeyBackends(Context context);
  KeyBackends(const KeyBackends&) = delete;
  KeyBackends& operator=(const KeyBackends&) = delete;

  // The controller's factories.
  [[nodiscard]] std::unique_ptr<GlobalHotKey> makeHotKey(std::function<void()> action);
  [[nodiscard]] std::unique_ptr<PushToTalk> makePushToTalk();

  // A key a compositor binding handed over through "quindle --key ACTION".
  void take(const std::string& action);
  // The layout the user types with as the compositor says it now; nullptr when not followed.
  [[nodiscard]] const platform::desktop::wayland::Keymap* layoutNow() const;
  // Each layout change reaches `other` too, after the keys.
  void followLayoutToo(std::function<void(const platform::desktop::wayland::Keymap&)> other);
  // Whether the desktop's keys see a modifier held; false where they are not used.
  [[nodiscard]] bool modifiersHeld() const;

  // Takes the keys it needs while the picker is open; set once it exists.
  DesktopTargetList* targetList = nullptr;

 private:
  void publish();
  void bindCompositorKeys(PushToTalk& keys);
  void bindDesktopKeys(PushToTalk& keys);

  Context context_;
  std::unique_ptr<CompositorKeys> compositorKeys_;
  std::unique_ptr<KeyboardLayoutWatch> layoutWatch_;
  std::unique_ptr<DesktopKeys> desktopKeys_;
  std::function<void()> hotKeyAction_;
  KeyReports reports_;
  Subscription holdKeyWatch_;
};

}  // namespace quindle::app
