// The windows of a Hyprland session as the targets see them, from its command socket: "j/activewindow"
// for the window in front, "j/clients" for the lists and titles (native and XWayland windows alike, named
// by their address), "dispatch focuswindow address:0x…" to bring one back. Each reading is one request
// answered within `replyLimit`; a socket that fails reads as no windows and is logged once until it
// answers again.
// Thread rules: the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "app/targets/desktop/WindowSource.h"
#include "platform/desktop/wayland/HyprlandClients.h"

namespace quindle::app {

class HyprlandWindows final : public WindowSource {
 public:
  using LogLine = std::function<void(std::string_view)>;

  explicit HyprlandWindows(std::string socket, LogLine log = {},
                           std::chrono::milliseconds replyLimit = std::chrono::milliseconds(1000));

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

  // Every client now; empty when Hyprland does not answer.
  [[nodiscard]] std::vector<platform::desktop::wayland::HyprlandClient> clients();

 private:
  [[nodiscard]] std::optional<std::string> request(const std::string& text);
  void failed(const std::string& why);

  std::string socket_;
  LogLine log_;
  std::chrono::milliseconds replyLimit_;
  bool reported_ = false;
};

}  // namespace quindle::app
