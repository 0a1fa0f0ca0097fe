// Pasting at the cursor on a wlroots compositor (sway, Hyprland): the window in front from the compositor's
// IPC (sway's, or Hyprland's command socket); for a
// native Wayland window the text put on both selections through data control and read back the same
// way, then the paste chord its app id takes typed on our virtual keyboard, and Return the same way,
// never while the session is locked. A window of XWayland keeps the X11 road (DesktopPaste); the
// accessibility bus tells the focus of both kinds.
//
// Thread rules: main thread only; the Wayland connection's events are dispatched on the scheduler's loop,
// which serves the clipboard to the windows that paste it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/Scheduler.h"
#include "app/delivery/AutoPaste.h"
#include "app/delivery/DeliveryPorts.h"
#include "platform/desktop/atspi/FocusReader.h"
#include "platform/desktop/wayland/Keymap.h"

namespace quindle::platform::desktop::wayland {
class WaylandConnection;
class DataControlClipboard;
class VirtualKeyboard;
class SwayIpc;
struct SwayFocus;
}  // namespace quindle::platform::desktop::wayland

namespace quindle::app {

class DesktopPaste;

class WaylandPaste {
 public:
  using LogLine = std::function<void(std::string_view)>;

  // On Wayland display `display` and sway's socket `swaySocket`, typing on a keyboard of layout `layout`;
  // `x11` (may be null; it must outlive this object) pastes into XWayland's windows. nullptr with `why` when the
  // display, the data control, the virtual keyboard or sway's IPC is missing.
  [[nodiscard]] static std::unique_ptr<WaylandPaste> open(Scheduler& scheduler, const std::string& display,
                                                          const std::string& swaySocket,
                                                          const platform::desktop::wayland::KeymapNames& layout,
                                                          DesktopPaste* x11, std::string sessionBus, std::string& why,
                                                          LogLine log = {});
  // The same on Hyprland, the window in front from its command socket `hyprlandSocket`.
  [[nodiscard]] static std::unique_ptr<WaylandPaste> openOnHyprland(
      Scheduler& scheduler, const std::string& display, const std::string& hyprlandSocket,
      const platform::desktop::wayland::KeymapNames& layout, DesktopPaste* x11, std::string sessionBus,
      std::string& why, LogLine log = {});
  ~WaylandPaste();
  WaylandPaste(const WaylandPaste&) = delete;
  WaylandPaste& operator=(const WaylandPaste&) = delete;

  // The data-control protocol the clipboard speaks, as the compositor names its manager.
  [[nodiscard]] const char* clipboardInterface() const;
  // Sets the delivery ports to this object's (the X11 road's first, for what this object leaves). The
  // clipboard counts as holding a text while this object's own offer of it still holds the Wayland
  // clipboard: XWayland mirrors that offer to X11, and asking X11 then would take it for another program.
  void fill(DeliveryPorts& ports);

  [[nodiscard]] std::optional<DeliveryPorts::FrontApp> frontApplication();
  [[nodiscard]] AutoPaste::Target focusedTarget();
  [[nodiscard]] bool paste(const std::string& text);
  void pressReturn();
  // The paste's keys from now on where `layout` (the user's, changed) has them.
  void followLayout(const platform::desktop::wayland::Keymap& layout);
  // The text on the clipboard as data control reads it (what a Wayland window would paste).
  [[nodiscard]] std::optional<std::string> clipboardText();

 private:
  WaylandPaste(Scheduler& scheduler, std::string sessionBus, LogLine log);
  // The Wayland half of both opens: the connection, its clipboard and keyboard, and their watch.
  [[nodiscard]] bool connect(const std::string& display, const platform::desktop::wayland::KeymapNames& layout,
                             std::string& why);
  [[nodiscard]] std::optional<platform::desktop::wayland::SwayFocus> front();
  [[nodiscard]] bool typingAllowed();

  Scheduler& scheduler_;
  LogLine log_;
  DesktopPaste* x11_ = nullptr;
  std::unique_ptr<platform::desktop::wayland::WaylandConnection> connection_;
  std::unique_ptr<platform::desktop::wayland::DataControlClipboard> clipboard_;
  std::unique_ptr<platform::desktop::wayland::VirtualKeyboard> keyboard_;
  std::unique_ptr<platform::desktop::wayland::SwayIpc> ipc_;  // on sway
  std::string hyprlandSocket_;                                // on Hyprland
  platform::desktop::atspi::FocusReader focus_;
  std::string put_;  // the text this object last put on the Wayland clipboard
  Scheduler::TaskId watch_ = 0;
};

}  // namespace quindle::app
