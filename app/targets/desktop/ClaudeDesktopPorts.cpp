/*
 * Builds the set of callbacks through which ClaudeDesktop reaches the desktop, once over an X
 * display and once over a WindowSource. Both versions find the app by its window class, read the
 * title of a process's focused window and pass log lines to the application log; they differ in
 * where the windows come from. The callbacks keep a plain pointer to the display or source, which
 * they do not own.
 */
#include "app/targets/desktop/ClaudeDesktopPorts.h"

#include "app/base/Log.h"
#include "platform/desktop/atspi/AtspiTree.h"
#include "platform/desktop/x11/Ewmh.h"

namespace quindle::app {
namespace {

namespace x11 = platform::desktop::x11;

// A window whose class cannot be read counts as not Claude's, so one that closes after being
// listed is passed over.
bool isClaudeWindow(const X11Connection& display, WindowId window) {
  const auto cls = x11::windowClass(display, window);
  return cls && ClaudeDesktop::isClaudeWindowClass(cls->instance, cls->className);
}

}  // namespace

ClaudeDesktop::Ports claudeDesktopPorts(const X11Connection& display) {
  ClaudeDesktop::Ports ports;
  const X11Connection* d = &display;
  ports.runningPid = [d]() -> std::optional<int> {
    for (const WindowId window : x11::clientList(*d)) {
      if (isClaudeWindow(*d, window)) return x11::windowPid(*d, window);
    }
    return std::nullopt;
  };
  ports.frontPid = [d]() -> std::optional<int> {
    const auto active = x11::activeWindow(*d);
    if (!active || !isClaudeWindow(*d, *active)) return std::nullopt;
    return x11::windowPid(*d, *active);
  };
  ports.windowTitle = [d](int pid) -> std::optional<std::string> {
    const auto window = AppWindows::focusedWindow(*d, pid);
    return window ? AppWindows::title(*d, *window) : std::nullopt;
  };
  // Captures nothing, so the walk does not touch the display, which belongs to the main thread.
  ports.readWindow = [](int pid, const ClaudeDesktop::Titles& titles) {
    const auto app = platform::desktop::atspi::openApplication(pid);
    return ClaudeWindowWalk::titleInFront(*app, titles);
  };
  ports.log = [](std::string_view line) { Log::app(line); };
  return ports;
}

ClaudeDesktop::Ports claudeDesktopPorts(WindowSource& windows) {
  ClaudeDesktop::Ports ports;
  WindowSource* w = &windows;
  ports.runningPid = [w]() -> std::optional<int> {
    // An own pid of 0 leaves out just windows that report pid 0, so no real process is dropped
    // from the search.
    for (const auto& app : w->runningApps(0)) {
      if (app.kind == RunningApp::Kind::claude) return app.pid;
    }
    return std::nullopt;
  };
  ports.frontPid = [w]() -> std::optional<int> {
    const auto front = w->frontmost();
    // Nothing also when another application is in front, not just when no window is.
    if (!front || !ClaudeDesktop::isClaudeWindowClass(front->windowClass.instance, front->windowClass.className))
      return std::nullopt;
    return front->pid;
  };
  ports.windowTitle = [w](int pid) -> std::optional<std::string> {
    const auto window = w->focusedWindow(pid);
    return window ? w->title(*window) : std::nullopt;
  };
  ports.readWindow = [](int pid, const ClaudeDesktop::Titles& titles) {
    const auto app = platform::desktop::atspi::openApplication(pid);
    return ClaudeWindowWalk::titleInFront(*app, titles);
  };
  ports.log = [](std::string_view line) { Log::app(line); };
  return ports;
}

}  // namespace quindle::app
