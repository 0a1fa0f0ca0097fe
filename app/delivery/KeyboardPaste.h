// Pasting at the cursor on desktops that offer ordinary clients no virtual keyboard (GNOME, KDE): the
// paste chord goes out on a keyboard the desktop takes as the user's — the kernel's uinput keyboard, the
// RemoteDesktop portal, or GNOME's own remote-desktop API when the settings file asks for it. The text
// goes on the X11 selections through XWayland, which reach native windows too, and is read back
// first. A window of XWayland keeps the X11 road (DesktopPaste), recognised by XWayland's active window;
// while a native window is in front, XWayland has none. The chord is the one the native window's
// application takes (Ctrl+Shift+V in a terminal), as the desktop's own means name that application (the
// Shell extension, the KWin script, the accessibility bus's active frame); where none of them names it,
// no chord is typed: Ctrl+V would put a control character into a terminal, and the text stays on the
// clipboard, said as copied. Nothing is typed while the session is locked.
//
// Thread rules: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/delivery/AutoPaste.h"
#include "app/delivery/DeliveryPorts.h"
#include "app/targets/desktop/AppWindows.h"
#include "platform/desktop/wayland/VirtualKeyboard.h"

namespace quindle::app {

class DesktopPaste;
class QtClipboard;

class KeyboardPaste {
 public:
  using LogLine = std::function<void(std::string_view)>;
  // Types a chord on the chosen keyboard; false with the reason.
  using TypeChord = std::function<bool(const platform::desktop::wayland::KeyChord&, std::string& why)>;
  // Puts the text on the clipboard and reads it back: true only when it reads back exactly.
  using PutAndReadBack = std::function<bool(const std::string&)>;

  struct Ports {
    std::string keyboard;  // the keyboard's name, for the log ("uinput", "remote-desktop-portal", ...)
    TypeChord type;
    PutAndReadBack putAndReadBack;
    DesktopPaste* x11 = nullptr;  // XWayland's windows; may be null
    // The native window in front as the desktop's own means name it; nullopt (or empty) where they do not.
    std::function<std::optional<FrontApp>()> nativeFront;
    // False while the session is locked or inactive.
    std::function<bool()> typingAllowed = [] { return true; };
    LogLine log;
  };

  explicit KeyboardPaste(Ports ports) : ports_(std::move(ports)) {}

  // Sets the delivery ports to this object's (the X11 road's first, for what this object leaves).
  void fill(DeliveryPorts& ports);

  [[nodiscard]] std::optional<DeliveryPorts::FrontApp> frontApplication();
  [[nodiscard]] AutoPaste::Target focusedTarget();
  [[nodiscard]] bool paste(const std::string& text);
  void pressReturn();

 private:
  // An XWayland window is in front.
  [[nodiscard]] bool x11InFront();
  // The paste chord of the native window in front; nullopt where its application is not known.
  [[nodiscard]] std::optional<platform::desktop::PasteChord> nativeChord(std::string& named);

  Ports ports_;
};

}  // namespace quindle::app
