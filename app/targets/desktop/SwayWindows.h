// The windows of a sway session as the targets see them, from sway's IPC: its tree for the window with the
// focus, the lists and the titles (native Wayland windows and XWayland's alike, named by sway's container
// id), and "[con_id=N] focus" to bring one back. Every reading is one request on a connection of this
// object's own, answered within `replyLimit`; a socket that hangs or answers garbage reads as no windows,
// is logged once, and the next reading connects anew.
// Thread rules: the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/targets/desktop/WindowSource.h"
#include "platform/desktop/wayland/SwayWindowTree.h"

namespace quindle::platform::desktop::wayland {
class SwayIpc;
}

namespace quindle::app {

class SwayWindows final : public WindowSource {
 public:
  using LogLine = std::function<void(std::string_view)>;

  // On sway's socket at `socket`; the connection is made on the first reading.
  explicit SwayWindows(std::string socket, LogLine log = {},
                       std::chrono::milliseconds replyLimit = std::chrono::milliseconds(1000));
  ~SwayWindows() override;
  SwayWindows(const SwayWindows&) = delete;
  SwayWindows& operator=(const SwayWindows&) = delete;

  [[nodiscard]] std::optional<FrontApp> frontmost() override;
  [[nodiscard]] std::vector<RunningApp> runningApps(int ownPid) override;
  [[nodiscard]] std::vector<AppWindows::Win> list(int pid) override;
  [[nodiscard]] std::optional<WindowId> focusedWindow(int pid) override;
  [[nodiscard]] std::optional<WindowId> mainWindow(int pid) override;
  [[nodiscard]] std::optional<std::string> title(WindowId window) override;
  [[nodiscard]] std::optional<int> windowPid(WindowId window) override;
  [[nodiscard]] bool isNormalWindow(WindowId window) override;
  [[nodiscard]] bool overlayWindow(WindowId window) override;
  [[nodiscard]] std::vector<OwnedWindow> claudeTerminalWindows(int ownPid) override;
  bool activate(WindowId window) override;
  void raise(WindowId window) override;

  // Every window of sway's tree now; empty when sway does not answer.
  [[nodiscard]] std::vector<platform::desktop::wayland::SwayWindow> windows();

  // The class a window is known by: its app id for a Wayland client, its WM_CLASS for an X11 window.
  [[nodiscard]] static platform::desktop::x11::WindowClass classOf(const platform::desktop::wayland::SwayWindow& w);

 private:
  [[nodiscard]] platform::desktop::wayland::SwayIpc* ipc();
  void failed(const std::string& why);

  std::string socket_;
  LogLine log_;
  std::chrono::milliseconds replyLimit_;
  std::unique_ptr<platform::desktop::wayland::SwayIpc> ipc_;
  bool reported_ = false;  // a failure is logged once until sway answers again
};

}  // namespace quindle::app
