#include "app/delivery/WaylandPaste.h"

#include <cstdlib>

#include "app/base/Log.h"
#include "app/delivery/DesktopPaste.h"
#include "platform/desktop/PasteChords.h"
#include "platform/desktop/SessionLock.h"
#include "platform/desktop/atspi/FocusClass.h"
#include "platform/desktop/wayland/DataControlClipboard.h"
#include "platform/desktop/wayland/HyprlandClients.h"
#include "platform/desktop/wayland/HyprlandSocket.h"
#include "platform/desktop/wayland/SwayIpc.h"
#include "platform/desktop/wayland/VirtualKeyboard.h"
#include "platform/desktop/wayland/WaylandConnection.h"

namespace quindle::app {

namespace wl = platform::desktop::wayland;
namespace atspi = platform::desktop::atspi;

namespace {
// How long a window in front may take to send the clipboard back.
constexpr auto kReadBackLimit = std::chrono::seconds(1);
// How long the paste waits for the window to read the clipboard after the keys: the dictation's follow-up work
// (the field, the log, the history) would otherwise keep the loop that serves the read busy, and the text
// would reach the window late by as long. A window that never reads (it took the keys for something else)
// costs the follow-up this much once; the loop serves a later read as before.
constexpr auto kServeLimit = std::chrono::milliseconds(500);
// How long Hyprland may take to name the window in front.
constexpr auto kFrontLimit = std::chrono::milliseconds(1000);

// Hyprland's window in front as sway's focus reads: a Wayland client's class is its app id.
std::optional<wl::SwayFocus> focusOf(const wl::HyprlandClient& client) {
  wl::SwayFocus focus;
  (client.xwayland ? focus.x11Class : focus.appId) = client.windowClass;
  focus.title = client.title;
  focus.pid = client.pid;
  focus.xwayland = client.xwayland;
  return focus;
}
}  // namespace

std::unique_ptr<WaylandPaste> WaylandPaste::open(Scheduler& scheduler, const std::string& display,
                                                 const std::string& swaySocket, const wl::KeymapNames& layout,
                                                 DesktopPaste* x11, std::string sessionBus, std::string& why,
                                                 LogLine log) {
  std::unique_ptr<WaylandPaste> p(new WaylandPaste(scheduler, std::move(sessionBus), std::move(log)));
  p->x11_ = x11;
  if (!p->connect(display, layout, why)) return nullptr;
  p->ipc_ = wl::SwayIpc::connect(swaySocket, why);
  if (!p->ipc_) return nullptr;
  return p;
}

std::unique_ptr<WaylandPaste> WaylandPaste::openOnHyprland(Scheduler& scheduler, const std::string& display,
                                                           const std::string& hyprlandSocket,
                                                           const wl::KeymapNames& layout, DesktopPaste* x11,
                                                           std::string sessionBus, std::string& why, LogLine log) {
  std::unique_ptr<WaylandPaste> p(new WaylandPaste(scheduler, std::move(sessionBus), std::move(log)));
  p->x11_ = x11;
  p->hyprlandSocket_ = hyprlandSocket;
  if (!p->connect(display, layout, why)) return nullptr;
  if (!wl::hyprlandRequest(hyprlandSocket, "j/activewindow", kFrontLimit, why)) return nullptr;
  return p;
}

bool WaylandPaste::connect(const std::string& display, const wl::KeymapNames& layout, std::string& why) {
  connection_ = wl::WaylandConnection::open(display, why);
  if (!connection_) return false;
  clipboard_ = wl::DataControlClipboard::create(*connection_, why);
  if (!clipboard_) return false;
  // Made once, now: a compositor drops the keys a keyboard sends right after it was made.
  keyboard_ = wl::VirtualKeyboard::create(*connection_, layout, wl::kTypedKeysyms, why);
  if (!keyboard_) return false;
  watch_ = scheduler_.watchReadable(connection_->fd(), [this] {
    if (connection_->dispatch(std::chrono::milliseconds(0))) return;
    scheduler_.cancel(watch_);
    watch_ = 0;
    log_("paste: the Wayland compositor closed the connection; Wayland windows get no more pastes");
  });
  return true;
}

WaylandPaste::WaylandPaste(Scheduler& scheduler, std::string sessionBus, LogLine log)
    : scheduler_(scheduler), log_(std::move(log)), focus_(std::move(sessionBus)) {
  if (!log_) log_ = [](std::string_view line) { Log::app(line); };
}

WaylandPaste::~WaylandPaste() { scheduler_.cancel(watch_); }

const char* WaylandPaste::clipboardInterface() const { return clipboard_->interfaceName(); }

void WaylandPaste::fill(DeliveryPorts& ports) {
  if (x11_) x11_->fill(ports);
  ports.frontApplication = [this] { return frontApplication(); };
  ports.focusedTarget = [this] { return focusedTarget(); };
  ports.paste = [this](const std::string& text) { return paste(text); };
  ports.pressReturn = [this] { pressReturn(); };
  ports.clipboardHolds = [this, x11Holds = ports.clipboardHolds](const std::string& text) {
    if (!put_.empty() && put_ == text && clipboard_->owns(wl::Selection::clipboard)) return true;
    return x11Holds ? x11Holds(text) : true;
  };
}

std::optional<wl::SwayFocus> WaylandPaste::front() {
  std::string why;
  if (!ipc_) {
    const auto reply = wl::hyprlandRequest(hyprlandSocket_, "j/activewindow", kFrontLimit, why);
    if (!reply) log_("paste: Hyprland did not name the window in front: " + why);
    const auto active = reply ? wl::hyprlandActiveWindow(*reply) : std::nullopt;
    return active ? focusOf(*active) : std::nullopt;
  }
  auto focused = ipc_->focused(why);
  if (!focused && ipc_->broken()) log_("paste: sway's IPC went away: " + why);
  return focused;
}

std::optional<DeliveryPorts::FrontApp> WaylandPaste::frontApplication() {
  const auto focused = front();
  if (!focused) return std::nullopt;
  if (focused->xwayland && x11_) return x11_->frontApplication();
  DeliveryPorts::FrontApp app;
  if (!focused->appId.empty()) {
    app.appID = focused->appId;
    app.windowClass = {focused->appId};
  }
  app.name = focused->title.empty() ? app.appID : std::optional<std::string>(focused->title);
  app.pid = focused->pid;
  return app;
}

AutoPaste::Target WaylandPaste::focusedTarget() {
  const auto focused = front();
  if (focused && focused->xwayland && x11_) return x11_->focusedTarget();
  atspi::FocusReading reading{atspi::FocusReading::Outcome::nothingFocused, {}, 0};
  if (focused) reading = focus_.read(focused->pid);
  return pasteTargetOf(reading, focused ? focused->pid : 0);
}

bool WaylandPaste::typingAllowed() {
  const char* session = std::getenv("XDG_SESSION_ID");
  if (platform::desktop::readSessionState("", session != nullptr ? session : "").typingAllowed()) return true;
  log_("paste: the session is locked or in the background, nothing typed; the text stays on the clipboard");
  return false;
}

bool WaylandPaste::paste(const std::string& text) {
  const auto focused = front();
  if (focused && focused->xwayland && x11_) return x11_->paste(text);
  if (!typingAllowed()) return false;
  // Put again right before the keys, and read back the way the window will read it.
  put_.clear();
  if (!clipboard_->setText(text) || clipboard_->text(wl::Selection::clipboard, kReadBackLimit) != text) {
    log_("paste: the clipboard did not read back the text, nothing pasted");
    return false;
  }
  put_ = text;
  const std::string appId = focused ? focused->appId : std::string();
  const auto chord = platform::desktop::pasteChordFor(appId, appId);
  std::string why;
  const std::uint64_t served = clipboard_->readsServed();
  if (!keyboard_->type(wl::keyChord(chord), why)) {
    log_("paste: the paste keys were not sent: " + why);
    return false;
  }
  (void)clipboard_->serveUntilRead(served, kServeLimit);
  return true;
}

void WaylandPaste::pressReturn() {
  const auto focused = front();
  if (focused && focused->xwayland && x11_) {
    x11_->pressReturn();
    return;
  }
  if (!typingAllowed()) return;
  std::string why;
  if (!keyboard_->type({wl::kKeysymReturn, false, false}, why)) log_("paste: Return was not sent: " + why);
}

void WaylandPaste::followLayout(const wl::Keymap& layout) {
  std::string why;
  const auto before = keyboard_->keymap().stroke(wl::kKeysymV);
  if (!keyboard_->follow(layout, why)) {
    log_("paste: the keys of the changed keyboard layout were not taken: " + why);
    return;
  }
  const auto after = keyboard_->keymap().stroke(wl::kKeysymV);
  if (after && (!before || before->keycode != after->keycode))
    log_("paste: the keyboard layout changed; V is typed at key code " + std::to_string(after->keycode));
}

std::optional<std::string> WaylandPaste::clipboardText() {
  return clipboard_->text(wl::Selection::clipboard, kReadBackLimit);
}

}  // namespace quindle::app
