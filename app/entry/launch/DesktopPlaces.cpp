/*
 * Builds the chain that captures the place in front and brings it back: first the display, then a
 * source of windows, then the terminals, the Claude sessions and the refocus that work on it. Each
 * later part is given references to earlier ones, so the order of construction matters. fill then
 * connects the finished chain to the delivery ports.
 */
#include "app/entry/launch/DesktopPlaces.h"

#include <unistd.h>

#include "app/base/Log.h"
#include "app/entry/launch/StartEnvironment.h"
#include "app/targets/DictationTarget.h"
#include "app/targets/claude/ClaudeSessions.h"
#include "app/targets/desktop/ActiveFrameWindows.h"
#include "app/targets/desktop/ClaudeDesktopPorts.h"
#include "app/targets/desktop/GnomeShellWindows.h"
#include "app/targets/desktop/HyprlandWindows.h"
#include "app/targets/desktop/KWinWindows.h"
#include "app/targets/desktop/SwayWindows.h"
#include "app/targets/desktop/X11Windows.h"

namespace quindle::app {

DesktopPlaces DesktopPlaces::open(Scheduler& scheduler, const std::string& name,
                                  const platform::desktop::DesktopCapabilities& found,
                                  platform::desktop::Backend frontWindow, std::string& windowsProblem) {
  using platform::desktop::Backend;
  // The parts live behind unique_ptrs, so their addresses stay the same when this struct is moved
  // to the caller.
  DesktopPlaces places;
  std::string why;
  // Without an X display (a Wayland session without XWayland) the compositor's windows serve alone.
  if (!name.empty()) {
    places.display = platform::desktop::x11::X11Connection::open(name, why);
    // A named display that does not open ends the attempt with every part empty, before any
    // compositor is tried.
    if (!places.display) return places;
  }
  const std::string busAddress = sessionBusAddress();
  if (frontWindow == Backend::swayIpc) {
    places.windows = std::make_unique<SwayWindows>(found.swaySocket);
  } else if (frontWindow == Backend::hyprlandIpc) {
    places.windows = std::make_unique<HyprlandWindows>(found.hyprlandSocket);
  } else if (frontWindow == Backend::kwinScript) {
    if (auto kwin = platform::desktop::kwin::KWinBridge::open({.bus = busAddress}, windowsProblem)) {
      // Cleared on success so that the check further down logs only a problem that still stands.
      windowsProblem.clear();
      places.windows = std::make_unique<KWinWindows>(std::move(kwin));
    } else {
      windowsProblem = "the KWin script did not load (" + windowsProblem + ")";
    }
  } else if (frontWindow == Backend::shellExtension) {
    auto client = platform::desktop::shell::ShellWindowsClient::open(busAddress, windowsProblem);
    // An open client is not enough: the extension has to answer one list call before it becomes
    // the source of windows.
    if (client && client->list(windowsProblem)) {
      windowsProblem.clear();
      places.windows = std::make_unique<GnomeShellWindows>(std::move(client));
    } else if (places.display) {
      // Without the extension the accessibility bus still names the application in front and its window.
      places.x11Windows = std::make_unique<X11Windows>(*places.display);
      // Shared, so the reader lives as long as any copy of the lambda that calls it.
      auto reader = std::make_shared<platform::desktop::atspi::ActiveFrameReader>(busAddress);
      places.windows = std::make_unique<ActiveFrameWindows>(
          [reader](std::string& frameProblem) { return reader->read(frameProblem); }, *places.x11Windows);
      Log::app("windows on GNOME: the application in front from the accessibility bus, no way back to a window");
    }
  }
  if (!windowsProblem.empty()) Log::app("windows of the desktop unavailable: " + windowsProblem);
  // Reached without windows when the KWin script failed or when no branch above matched the
  // backend.
  if (!places.windows && places.display) places.windows = std::make_unique<X11Windows>(*places.display);
  // For example, no X display and a shell extension that does not answer: nothing can be captured,
  // so no later part is built.
  if (!places.windows) return DesktopPlaces{};
  places.runner = std::make_unique<CommandRunner>(scheduler);
  places.terminals = std::make_unique<TerminalSessions>(*places.runner);
  // An open X display supplies the Claude ports even when the compositor supplies the windows.
  places.claude = std::make_unique<ClaudeDesktop>(
      scheduler, *places.runner, ClaudeSessions::shared(),
      places.display ? claudeDesktopPorts(*places.display) : claudeDesktopPorts(*places.windows));
  places.refocus = DesktopRefocus::open(scheduler, name, busAddress, *places.terminals, *places.claude, why);
  if (places.refocus) {
    places.refocus->useWindows(*places.windows);
  } else {
    Log::app("bringing a target back unavailable: " + why);
  }
  return places;
}

void DesktopPlaces::fill(DeliveryPorts& delivery) {
  if (!windows) return;
  // Captures `this`, so the struct has to stay at its address, and alive, for as long as the
  // delivery ports may call it.
  delivery.capture = [this](std::function<void(std::optional<DictationTarget>)> done) {
    DictationTarget::capture({*windows, *terminals, *claude, static_cast<int>(::getpid())}, std::move(done));
  };
  if (refocus) refocus->fill(delivery);
}

}  // namespace quindle::app
