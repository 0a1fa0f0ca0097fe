// Pasting at the cursor on this desktop: the X display's keys into X11 windows, and for native Wayland
// windows the compositor's virtual keyboard with data control (sway, Hyprland), or a keyboard the desktop
// takes as the user's with the X11 clipboard or KDE's data control (GNOME, KDE). Opened once at start; fills
// the controller's delivery ports. Main thread; lives until the controller is gone.
#pragma once

#include <memory>
#include <string>

#include "app/base/Scheduler.h"
#include "app/controller/DictationController.h"
#include "app/delivery/ClipboardHandover.h"
#include "app/delivery/DesktopPaste.h"
#include "app/delivery/KeyboardPaste.h"
#include "app/delivery/QtClipboard.h"
#include "app/delivery/WaylandPaste.h"
#include "app/targets/desktop/X11Windows.h"
#include "platform/desktop/portal/MutterRemoteDesktop.h"
#include "platform/desktop/portal/RemoteDesktopPortal.h"
#include "platform/desktop/uinput/UinputKeyboard.h"
#include "platform/desktop/wayland/DataControlClipboard.h"
#include "platform/desktop/wayland/Keymap.h"
#include "platform/desktop/wayland/WaylandConnection.h"
#include "platform/foundation/defaults/SettingsStore.h"

namespace quindle::app {

struct DesktopPlaces;
struct DesktopProbe;
struct DisplayChoice;
class KeyBackends;
struct LaunchServices;

class PasteBackends {
 public:
  struct Context {
    Scheduler& scheduler;
    platform::defaults::SettingsStore& defaults;
    const DesktopProbe& probe;
    const DisplayChoice& display;
    platform::desktop::wayland::KeymapNames layout;
    DesktopPlaces& places;
    KeyBackends& keys;
    LaunchServices& services;                // its clipboard, once the model is made
    DictationController* const& controller;  // told when the desktop refuses the keyboard; null until it exists
  };

  // Opens what this desktop offers and fills `ports` (the delivery, and whether keys may be sent).
  PasteBackends(Context context, DictationControllerPorts& ports);
  ~PasteBackends();
  PasteBackends(const PasteBackends&) = delete;
  PasteBackends& operator=(const PasteBackends&) = delete;

 private:
  void openX11(DeliveryPorts& delivery);
  void openWaylandPaste(DictationControllerPorts& ports);
  void openDataControl(DeliveryPorts& delivery);
  void openKeyboard(DeliveryPorts& delivery);
  [[nodiscard]] KeyboardPaste::TypeChord openTypist(platform::desktop::Backend keyboard, std::string& why);
  [[nodiscard]] bool putAndReadBack(const std::string& text);
  [[nodiscard]] bool reachesOtherWindows() const;
  void keepOffTheClipboard(DictationControllerPorts& ports);

  Context context_;
  std::unique_ptr<DesktopPaste> paste_;  // the application in front, its focus, the clipboard read back, keys
  std::unique_ptr<WaylandPaste> waylandPaste_;
  std::unique_ptr<platform::desktop::uinput::UinputKeyboard> uinputKeyboard_;
  std::unique_ptr<platform::desktop::portal::RemoteDesktopPortal> remoteDesktop_;
  std::unique_ptr<platform::desktop::portal::MutterRemoteDesktop> mutterKeyboard_;
  QtClipboard pasteClipboard_;
  std::unique_ptr<KeyboardPaste> keyboardPaste_;
  std::unique_ptr<X11Windows> xwaylandWindows_;  // where no keyboard reaches native windows
  ClipboardHandover handover_;
  // KDE's clipboard for native windows is its data-control one (XWayland's selection does not reach it).
  std::unique_ptr<platform::desktop::wayland::WaylandConnection> clipboardConnection_;
  std::unique_ptr<platform::desktop::wayland::DataControlClipboard> dataControl_;
  Scheduler::TaskId clipboardWatch_ = 0;
  bool noClipboard_ = false;  // the clipboard reaches no other window: nothing is pasted
};

}  // namespace quindle::app
