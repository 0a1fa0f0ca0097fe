// The windows of an X display as the targets see them: EWMH for the front window, the lists and the
// titles, activation as a pager asks for it.
// Thread rules: the connection's thread; the connection outlives this object.
#pragma once

#include "app/targets/desktop/WindowSource.h"
#include "platform/desktop/x11/WindowActivation.h"

namespace quindle::app {

class X11Windows final : public WindowSource {
 public:
  explicit X11Windows(const X11Connection& connection) : connection_(connection), activation_(connection) {}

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

  [[nodiscard]] const X11Connection& connection() const { return connection_; }

 private:
  const X11Connection& connection_;
  platform::desktop::x11::WindowActivation activation_;
};

}  // namespace quindle::app
