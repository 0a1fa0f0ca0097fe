// The windows of a GNOME Wayland session without our Shell extension: the application in front and its
// window's title from the accessibility bus's active frame, so that a dictation's target and its history
// entry still name where it began; everything else from the X display (XWayland's windows, which the X11
// window manager lists and activates). A native Wayland window cannot be brought back from here: asking
// for it fails at once, said once in the log, and its text stays copied.
// Thread rules: the main thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/targets/desktop/WindowSource.h"
#include "platform/desktop/atspi/ActiveFrame.h"

namespace quindle::app {

class ActiveFrameWindows final : public WindowSource {
 public:
  using LogLine = std::function<void(std::string_view)>;
  // The active frame now; nothing with `why` empty when none is active, with `why` when the bus failed.
  using ReadFrame = std::function<std::optional<platform::desktop::atspi::ActiveFrame>(std::string& why)>;

  // Frames get ids from here up, far above any X11 window id (an XID has 29 bits).
  static constexpr WindowId kFirstFrameId = WindowId{1} << 40;
  // Frames remembered for their title and process, the ones made last kept.
  static constexpr std::size_t kRemembered = 32;

  // `x11` serves what the bus cannot and outlives this object.
  ActiveFrameWindows(ReadFrame read, WindowSource& x11, LogLine log = {});

  [[nodiscard]] std::optional<FrontApp> frontmost() override;
  [[nodiscard]] std::vector<RunningApp> runningApps(int ownPid) override { return x11_.runningApps(ownPid); }
  [[nodiscard]] std::vector<AppWindows::Win> list(int pid) override { return x11_.list(pid); }
  [[nodiscard]] std::optional<WindowId> focusedWindow(int pid) override;
  [[nodiscard]] std::optional<WindowId> mainWindow(int pid) override { return x11_.mainWindow(pid); }
  [[nodiscard]] std::optional<std::string> title(WindowId window) override;
  [[nodiscard]] std::optional<int> windowPid(WindowId window) override;
  [[nodiscard]] bool isNormalWindow(WindowId window) override;
  [[nodiscard]] bool overlayWindow(WindowId window) override;
  [[nodiscard]] std::vector<OwnedWindow> claudeTerminalWindows(int ownPid) override {
    return x11_.claudeTerminalWindows(ownPid);
  }
  bool activate(WindowId window) override;
  void raise(WindowId window) override;

  [[nodiscard]] static bool isFrame(WindowId window) { return window >= kFirstFrameId; }

 private:
  struct Frame {
    int pid = 0;
    std::string title;
  };
  WindowId idOf(const platform::desktop::atspi::ActiveFrame& frame);

  ReadFrame read_;
  WindowSource& x11_;
  LogLine log_;
  std::map<std::string, WindowId, std::less<>> ids_;  // by the frame's element on the bus
  std::map<WindowId, Frame> frames_;
  WindowId next_ = kFirstFrameId;
  std::optional<WindowId> front_;  // the frame read last, when it was in front
  bool busReported_ = false;       // a failing bus is logged once until it answers again
  bool wayBackReported_ = false;
};

}  // namespace quindle::app
