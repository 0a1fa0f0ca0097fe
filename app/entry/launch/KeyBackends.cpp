/*
 * Opens the key backends the probe chose and connects them to PushToTalk and to one shared hot-key
 * action. The X11 keys are always made; beside them comes either the compositor's bindings or the
 * portal and keyboard devices. What each backend managed to bind is gathered in reports_, and
 * publish combines that with the hold-key setting into the WorkingKeys. The callbacks read
 * hotKeyAction_ when a key arrives, and do nothing while it is empty.
 */
#include "app/entry/launch/KeyBackends.h"

#include <QCoreApplication>

#include "app/base/Log.h"
#include "app/base/WorkingKeys.h"
#include "app/controller/DictationController.h"
#include "app/entry/launch/DesktopProbe.h"
#include "app/entry/launch/StartEnvironment.h"
#include "app/picker/DesktopTargetList.h"
#include "core/Constants.h"
#include "platform/desktop/wayland/CompositorBinding.h"

namespace quindle::app {

namespace desk = platform::desktop;

// The reports start from what the probe chose and are corrected once a backend says what it bound.
// Compositor and portal are never both true here, the same split makePushToTalk makes. The
// initializers of reports_ read context_, so context_ has to be declared before it in the class.
KeyBackends::KeyBackends(Context context)
    : context_(std::move(context)),
      reports_{.waylandSession = context_.probe.backends.wayland,
               .x11Keys = context_.x11,
               .compositor = context_.probe.swayKeys() || context_.probe.hyprlandKeys(),
               .portal = !context_.probe.swayKeys() && !context_.probe.hyprlandKeys() && context_.probe.portalKeys()} {
  // The layout the user types with, as the compositor tells it now and at each change: the paste's virtual
  // keyboard and the hot keys' places follow it.
  if (context_.probe.swayKeys() || context_.probe.hyprlandKeys() ||
      context_.probe.backend(desk::DesktopFunction::paste) == desk::Backend::virtualKeyboard) {
    std::string why;
    layoutWatch_ = KeyboardLayoutWatch::open(context_.scheduler, context_.probe.found.waylandDisplay, why);
    if (!layoutWatch_) Log::app("keys: keyboard layout changes are not followed: " + why);
  }
  // This first publish rests on the probe's choice alone, before any key is bound.
  publish();
  holdKeyWatch_ = context_.settings.holdKey.observe([this](const HoldKey&) { publish(); });
}

// What the key backends bound: the keys every text names follow it and the hold-key setting.
void KeyBackends::publish() { WorkingKeys::set(workingKeysFor(context_.settings.holdKey.get(), reports_)); }

std::unique_ptr<GlobalHotKey> KeyBackends::makeHotKey(std::function<void()> action) {
  // Copied before the move below, so that the compositor's and the desktop's keys run the same
  // action as the X11 hot key.
  hotKeyAction_ = action;
  auto hotKey = std::make_unique<GlobalHotKey>(context_.scheduler, context_.display, std::move(action));
  // The list is rebuilt from the new hot key's own references, so chords of an earlier one do not
  // stay in the report.
  reports_.x11HotKeys.clear();
  for (const auto& k : hotKey->hotKeyRefs) reports_.x11HotKeys.push_back(GlobalHotKey::chordOf(k));
  publish();
  return hotKey;
}

std::unique_ptr<PushToTalk> KeyBackends::makePushToTalk() {
  auto keys = std::make_unique<PushToTalk>(context_.scheduler, context_.settings, context_.display);
  if (targetList != nullptr) targetList->takeKeys(*keys);
  if (context_.probe.swayKeys() || context_.probe.hyprlandKeys()) bindCompositorKeys(*keys);
  // Sway and Hyprland take precedence: with either serving the keys, the portal and the devices
  // are not opened, even if the probe gave them the hold key.
  if (!context_.probe.swayKeys() && !context_.probe.hyprlandKeys() &&
      (context_.probe.portalKeys() || context_.probe.deviceKeys())) {
    bindDesktopKeys(*keys);
  }
  return keys;
}

// The compositor's bindings beside the X11 keys, which still serve XWayland's windows.
void KeyBackends::bindCompositorKeys(PushToTalk& keys) {
  const bool sway = context_.probe.swayKeys();
  std::string why;
  // Without a compiled keymap neither branch opens anything, and `why` reaches the log line below.
  const auto keymap = desk::wayland::Keymap::compile(context_.layout, why);
  if (keymap && sway) {
    compositorKeys_ = CompositorKeys::open(context_.scheduler, context_.settings, context_.probe.found.swaySocket,
                                           *keymap, why, {}, QCoreApplication::applicationFilePath().toStdString(),
                                           context_.probe.found.waylandDisplay);
  } else if (keymap) {
    // Hyprland's bindings can only run a command: this program's "--key" form, which hands the key to this
    // instance.
    const std::string program = desk::wayland::shellQuoted(QCoreApplication::applicationFilePath().toStdString());
    compositorKeys_ = CompositorKeys::openHyprland(
        context_.scheduler, context_.settings, context_.probe.found.hyprlandSocket, *keymap,
        [program](const std::string& action) { return program + " --key " + action; }, why);
  }
  // A layout the compositor has already reported replaces the one from the context before any key
  // is installed.
  if (compositorKeys_ && layoutWatch_ && layoutWatch_->layout()) compositorKeys_->followLayout(*layoutWatch_->layout());
  // The report said compositor on the probe's word alone; it is taken back so that the WorkingKeys
  // do not count on bindings that were never made.
  if (!compositorKeys_) {
    Log::app(std::string("keys on ") + (sway ? "sway" : "Hyprland") + " unavailable: " + why);
    // The X display's keys still serve XWayland's windows.
    reports_.compositor = false;
    publish();
    return;
  }
  // A raw pointer to the object the caller is about to own: it has to outlive the key events these
  // callbacks pass on.
  PushToTalk* push = &keys;
  compositorKeys_->onKeyEvent = [push](const PushToTalk::KeyEvent& e) { return push->handle(e); };
  compositorKeys_->wantedKeys = [push] { return push->wantedKeys(); };
  compositorKeys_->onHotKey = [this] {
    // Handed to the scheduler instead of being run inside the key callback; hotKeyAction_ is
    // looked up when the task runs.
    context_.scheduler.post([this] {
      if (hotKeyAction_) hotKeyAction_();
    });
  };
  keys.onRefresh = [this] { compositorKeys_->refresh(); };
  compositorKeys_->onBound = [this](bool hold, std::vector<std::string> hotKeys) {
    reports_.compositorHold = hold;
    reports_.compositorHotKeys = std::move(hotKeys);
    publish();
  };
  // Comes last, so that a key or a binding result arriving from here on finds its callback set.
  compositorKeys_->install();
}

// The desktop's shortcuts portal and the keyboard devices beside the X11 keys.
void KeyBackends::bindDesktopKeys(PushToTalk& keys) {
  // The two means are independent: the portal may bind the hot keys while the devices read the
  // hold key, and then both flags are true.
  desktopKeys_ = std::make_unique<DesktopKeys>(context_.scheduler, context_.settings,
                                               DesktopKeys::Means{.portal = context_.probe.portalKeys(),
                                                                  .devices = context_.probe.deviceKeys(),
                                                                  .bus = sessionBusAddress(),
                                                                  .appId = std::string(core::Constants::bundleID),
                                                                  .folders = {}},
                                               [](std::string_view line) { Log::app(line); });
  PushToTalk* push = &keys;
  desktopKeys_->onKeyEvent = [push](const PushToTalk::KeyEvent& e) { return push->handle(e); };
  desktopKeys_->onHotKey = [this] {
    if (hotKeyAction_) hotKeyAction_();
  };
  desktopKeys_->wantedKeys = [push] { return push->wantedKeys(); };
  desktopKeys_->onRefused = [this](std::string_view why) {
    // Without a controller the refusal is not passed on.
    if (context_.controller != nullptr)
      context_.controller->desktopRefused(DictationController::Refused::shortcuts, why);
  };
  desktopKeys_->typingAllowed = sessionUnlocked;
  desktopKeys_->onBound = [this](bool bound, std::string hold, std::vector<std::string> hotKeys) {
    reports_.portalBound = bound;
    reports_.portalHoldChord = std::move(hold);
    reports_.portalHotKeys = std::move(hotKeys);
    publish();
  };
  keys.onRefresh = [this] { desktopKeys_->refresh(); };
  desktopKeys_->install();
  // onBound does not carry whether devices are watched, so this is asked after install and
  // published separately.
  reports_.devices = desktopKeys_->devicesWatched();
  publish();
}

void KeyBackends::take(const std::string& action) {
  // Without compositor keys the action is dropped.
  if (compositorKeys_) compositorKeys_->take(action);
}

const platform::desktop::wayland::Keymap* KeyBackends::layoutNow() const {
  // Null without a watch and also while the watch has no layout, so callers have to check.
  return layoutWatch_ ? layoutWatch_->layout() : nullptr;
}

// Also connects the compositor's keys to later layout changes. They are looked up at each change,
// so this may be called before makePushToTalk; a second call replaces the first `other`. Without a
// watch, `other` is dropped and never called.
void KeyBackends::followLayoutToo(std::function<void(const platform::desktop::wayland::Keymap&)> other) {
  if (!layoutWatch_) return;
  layoutWatch_->onLayout = [this, other = std::move(other)](const platform::desktop::wayland::Keymap& changed) {
    other(changed);
    if (compositorKeys_) compositorKeys_->followLayout(changed);
  };
}

// Only the desktop keys are asked, so false can also mean that they are not in use.
bool KeyBackends::modifiersHeld() const { return desktopKeys_ && desktopKeys_->modifiersHeld(); }

}  // namespace quindle::app
