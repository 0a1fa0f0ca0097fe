// The windows of a GNOME Wayland session as the targets see them, from our GNOME Shell extension: its
// list for the picker, the titles and the window in front (native Wayland windows and XWayland's alike,
// named by the shell's window id), and its activation to bring one back. Every reading is one call
// answered within the client's limit; a shell without the extension, or one that hangs or answers
// garbage, reads as no windows and is logged once until it answers again.
// Thread rules: the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/targets/desktop/WindowSource.h"
#include "platform/desktop/shell/ShellWindowsClient.h"

namespace quindle::app {

class GnomeShellWindows final : public WindowSource {
 public:
  using LogLine = std::function<void(std::string_view)>;

  explicit GnomeShellWindows(std::unique_ptr<platform::desktop::shell::ShellWindowsClient> client, LogLine log = {});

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

  // Every window now, with the id of the focused one; empty when the extension does not answer.
  [[nodiscard]] platform::desktop::shell::ShellWindowList windows();
  // Whether the last call was answered: false when the extension is missing or failed.
  [[nodiscard]] bool answering() const { return !reported_; }

  [[nodiscard]] static platform::desktop::x11::WindowClass classOf(const platform::desktop::shell::ShellWindow& w);

 private:
  void failed(const std::string& why);

  std::unique_ptr<platform::desktop::shell::ShellWindowsClient> client_;
  LogLine log_;
  bool reported_ = false;  // a failure is logged once until the extension answers again
};

}  // namespace quindle::app
