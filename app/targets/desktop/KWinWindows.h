// The windows of a KDE Plasma session (5.27 and 6) as the targets see them, from our KWin script: kwin
// reports the window with the focus and its window list to the bridge whenever they change (native
// Wayland windows and XWayland's alike), and a one-shot script brings one back. Reading never waits on
// kwin; bringing a window back waits at most the bridge's limit.
// Thread rules: the main thread.
#pragma once

#include <memory>

#include "app/targets/desktop/WindowSource.h"
#include "platform/desktop/kwin/KWinBridge.h"

namespace quindle::app {

class KWinWindows final : public WindowSource {
 public:
  explicit KWinWindows(std::unique_ptr<platform::desktop::kwin::KWinBridge> bridge);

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

  // The class a window is known by: WM_CLASS for an X11 window, the program and the app id for a Wayland one.
  [[nodiscard]] static platform::desktop::x11::WindowClass classOf(const platform::desktop::kwin::KWinWindow& w);

 private:
  std::unique_ptr<platform::desktop::kwin::KWinBridge> bridge_;
};

}  // namespace quindle::app
