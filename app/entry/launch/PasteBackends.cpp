#include "app/entry/launch/PasteBackends.h"

#include <chrono>

#include "app/base/Log.h"
#include "app/entry/launch/DesktopPlaces.h"
#include "app/entry/launch/DesktopProbe.h"
#include "app/entry/launch/DisplayChoice.h"
#include "app/entry/launch/KeyBackends.h"
#include "app/entry/launch/LaunchServices.h"
#include "app/entry/launch/StartEnvironment.h"
#include "platform/desktop/uinput/InputSources.h"
#include "platform/foundation/json/Json.h"

namespace quindle::app {

namespace desk = platform::desktop;

PasteBackends::PasteBackends(Context context, DictationControllerPorts& ports) : context_(std::move(context)) {
  if (context_.display.x11) openX11(ports.delivery);
  openWaylandPaste(ports);
  context_.keys.followLayoutToo([this](const desk::wayland::Keymap& changed) {
    if (waylandPaste_) waylandPaste_->followLayout(changed);
  });
  if (!waylandPaste_ && context_.probe.backend(desk::DesktopFunction::clipboard) == desk::Backend::dataControl) {
    openDataControl(ports.delivery);
  }
  openKeyboard(ports.delivery);
  if (!reachesOtherWindows()) keepOffTheClipboard(ports);
}

// Without an X display and without data control the clipboard is the Wayland one of Qt's platform, which the
// compositor takes only from the client with the keyboard focus (GNOME ignores it from any other), and this
// process holds the focus only while the user works in its own window.
bool PasteBackends::reachesOtherWindows() const {
  return context_.display.x11 || !context_.probe.backends.wayland || waylandPaste_ || dataControl_;
}

// A text said to be copied would send the user to paste whatever was there before, and paste keys would
// paste it: no text counts as copied, and no keys go out; the text is in the history. Nor is the user asked
// whether to paste automatically, which nothing here could do.
void PasteBackends::keepOffTheClipboard(DictationControllerPorts& ports) {
  Log::app(
      "clipboard for Wayland windows unavailable: the compositor takes it only from the window with the "
      "keyboard focus; dictations stay in the history");
  ports.delivery.clipboardHolds = [](const std::string&) { return false; };
  ports.accessibilityTrusted = [] { return true; };
  noClipboard_ = true;
}

PasteBackends::~PasteBackends() { context_.scheduler.cancel(clipboardWatch_); }

// Pasting at the cursor: the application in front, its focus, the clipboard read back and the keys.
void PasteBackends::openX11(DeliveryPorts& delivery) {
  std::string why;
  paste_ = DesktopPaste::open(context_.display.display, sessionBusAddress(), why);
  if (!paste_) {
    Log::app("paste at the cursor unavailable: " + why);
    // On an X11 session no other keyboard reaches the windows: the controller says why nothing is pasted.
    if (!context_.probe.backends.wayland) delivery.pasteUnavailable = why;
    return;
  }
  paste_->fill(delivery);
  // XWayland knows the keys only while one of its windows has the focus: on a Wayland session the user's
  // keys may be down unseen, and the paste waits for them as if it could not tell.
  if (context_.probe.backends.wayland) delivery.keysHeld = nullptr;
}

// Native Wayland windows on sway and Hyprland: the virtual keyboard and data control, the window in front
// from the compositor's IPC, XWayland's windows as above.
void PasteBackends::openWaylandPaste(DictationControllerPorts& ports) {
  const DesktopProbe& probe = context_.probe;
  const desk::Backend front = probe.backend(desk::DesktopFunction::frontWindow);
  if (probe.backend(desk::DesktopFunction::paste) != desk::Backend::virtualKeyboard ||
      (front != desk::Backend::swayIpc && front != desk::Backend::hyprlandIpc) ||
      probe.backend(desk::DesktopFunction::clipboard) != desk::Backend::dataControl) {
    return;
  }
  std::string why;
  waylandPaste_ =
      front == desk::Backend::swayIpc
          ? WaylandPaste::open(context_.scheduler, probe.found.waylandDisplay, probe.found.swaySocket, context_.layout,
                               paste_.get(), sessionBusAddress(), why)
          : WaylandPaste::openOnHyprland(context_.scheduler, probe.found.waylandDisplay, probe.found.hyprlandSocket,
                                         context_.layout, paste_.get(), sessionBusAddress(), why);
  if (!waylandPaste_) {
    Log::app("paste into Wayland windows unavailable: " + why);
    return;
  }
  Log::app(std::string("paste into Wayland windows: the clipboard through ") + waylandPaste_->clipboardInterface());
  waylandPaste_->fill(ports.delivery);
  if (const auto* layout = context_.keys.layoutNow()) waylandPaste_->followLayout(*layout);
  // Without an X display the compositor's keyboard is the paste: nothing else needs allowing.
  if (!context_.display.x11) ports.accessibilityTrusted = [] { return true; };
}

// Native windows on KDE take the clipboard from data control only.
void PasteBackends::openDataControl(DeliveryPorts& delivery) {
  std::string why;
  clipboardConnection_ = desk::wayland::WaylandConnection::open(context_.probe.found.waylandDisplay, why);
  if (clipboardConnection_) dataControl_ = desk::wayland::DataControlClipboard::create(*clipboardConnection_, why);
  if (!dataControl_) {
    Log::app("clipboard for Wayland windows unavailable: " + why);
    return;
  }
  Log::app(std::string("clipboard for Wayland windows: through ") + dataControl_->interfaceName());
  clipboardWatch_ = context_.scheduler.watchReadable(clipboardConnection_->fd(), [this] {
    if (clipboardConnection_->dispatch(std::chrono::milliseconds(0))) return;
    context_.scheduler.cancel(clipboardWatch_);
    Log::app("clipboard: the Wayland compositor closed the connection; native windows get no more texts");
  });
  delivery.setPasteboard = [this](const std::string& text) {
    if (context_.services.clipboard) context_.services.clipboard->setText(text);
    (void)dataControl_->setText(text);
  };
  // A finished dictation is put on XWayland's clipboard, which native windows here never see: a text is
  // copied only once data control offers it too.
  delivery.clipboardHolds = [x11Holds = std::move(delivery.clipboardHolds), this](const std::string& text) {
    return (!x11Holds || x11Holds(text)) && dataControl_->offers(text);
  };
}

// The keys a native window on GNOME or KDE takes as the user's; empty when none opened.
KeyboardPaste::TypeChord PasteBackends::openTypist(desk::Backend keyboard, std::string& why) {
  if (keyboard == desk::Backend::uinput) {
    desk::uinput::UinputOptions options;
    options.modifiersHeld = [this] { return context_.keys.modifiersHeld(); };
    options.typingAllowed = sessionUnlocked;
    // The kernel's keyboard is read on the layout the user switched to last (GNOME's input sources).
    std::shared_ptr<const desk::uinput::InputSources> sources = desk::uinput::InputSources::open();
    if (sources) options.activeLayout = [sources] { return sources->active(); };
    uinputKeyboard_ = desk::uinput::UinputKeyboard::open(options, context_.layout, why);
    if (!uinputKeyboard_) return {};
    return [this](const auto& chord, std::string& w) { return uinputKeyboard_->type(chord, w); };
  }
  if (keyboard == desk::Backend::remoteDesktopPortal) {
    remoteDesktop_ = desk::portal::RemoteDesktopPortal::open(sessionBusAddress(), why);
    if (!remoteDesktop_) return {};
    // One dialog, then none: the desktop's token restores the permission at the next start.
    remoteDesktop_->start(
        context_.defaults.string("remoteDesktopRestoreToken").value_or(""),
        [this](bool ok, std::string token, std::string failure) {
          context_.scheduler.post([this, ok, token = std::move(token), failure = std::move(failure)] {
            if (!ok) {
              Log::app("paste into Wayland windows unavailable: " + failure + "; the text is still copied");
              (void)context_.defaults.remove("remoteDesktopRestoreToken");
              if (context_.controller != nullptr)
                context_.controller->desktopRefused(DictationController::Refused::keyboard, failure);
            } else if (!token.empty()) {
              (void)context_.defaults.set("remoteDesktopRestoreToken", platform::json::Value(token));
            }
          });
        });
    return [this](const auto& chord, std::string& w) { return remoteDesktop_->type(chord, w); };
  }
  if (keyboard == desk::Backend::mutterRemoteDesktop) {
    mutterKeyboard_ = desk::portal::MutterRemoteDesktop::open(sessionBusAddress(), why);
    if (!mutterKeyboard_) return {};
    return [this](const auto& chord, std::string& w) { return mutterKeyboard_->type(chord, w); };
  }
  return {};
}

bool PasteBackends::putAndReadBack(const std::string& text) {
  if (noClipboard_) {
    Log::app("paste: no clipboard reaches the windows here, nothing typed");
    return false;
  }
  if (dataControl_) {
    return pasteClipboard_.putAndReadBack(text) && dataControl_->setText(text) &&
           dataControl_->text(desk::wayland::Selection::clipboard, std::chrono::seconds(1)) == text;
  }
  // The text put as the dictation ended, still this process's on both selections, is not put again: GNOME
  // would start taking it up afresh, and the keys would wait for that.
  if (!pasteClipboard_.offers(text)) {
    handover_.expect();
    if (!pasteClipboard_.putAndReadBack(text)) return false;
  }
  // GNOME hands the X11 clipboard on to native windows some milliseconds after it changed hands (it reads
  // the text as it takes it up); keys that overtook it would paste what the window was offered before.
  if (!handover_.takenWith(text) && !handover_.waitTaken(std::chrono::seconds(1))) {
    Log::app("paste: no other client read the clipboard within 1 s; the paste keys go anyway");
  }
  return true;
}

// Native windows on GNOME and KDE: a keyboard the desktop takes as the user's, the X11 clipboard (which
// XWayland hands to native windows), XWayland's windows as above.
void PasteBackends::openKeyboard(DeliveryPorts& delivery) {
  const desk::Backend keyboard = context_.probe.backend(desk::DesktopFunction::paste);
  std::string why;
  KeyboardPaste::TypeChord type = openTypist(keyboard, why);
  if (!type && (keyboard == desk::Backend::uinput || keyboard == desk::Backend::remoteDesktopPortal ||
                keyboard == desk::Backend::mutterRemoteDesktop)) {
    Log::app("paste into Wayland windows unavailable: " + why);
  }
  const bool noKeyboard = context_.probe.backends.wayland && !waylandPaste_ && !type;
  if (noKeyboard && context_.places.display) {
    // Only XWayland's windows take the paste keys: a native window is not brought to the front and back for
    // a text that would only stay on the clipboard.
    xwaylandWindows_ = std::make_unique<X11Windows>(*context_.places.display);
    delivery.canPasteInto = [this](const DictationTarget& place) {
      return place.pid > 0 && xwaylandWindows_->mainWindow(place.pid).has_value();
    };
  }
  if (noKeyboard) {
    // Keys sent to XWayland reach no native window: there the text stays on the clipboard, and says so.
    type = [](const auto&, std::string& w) {
      w = "no keyboard reaches native windows here (the notice says what to enable)";
      return false;
    };
  }
  if (!type) return;
  keyboardPaste_ = std::make_unique<KeyboardPaste>(KeyboardPaste::Ports{
      .keyboard = noKeyboard ? std::string("none") : std::string(desk::backendName(keyboard)),
      .type = std::move(type),
      .putAndReadBack = [this](const std::string& text) { return putAndReadBack(text); },
      .x11 = paste_.get(),
      // The Shell extension, the KWin script or the accessibility bus name the native window in front.
      .nativeFront = [this]() -> std::optional<FrontApp> {
        return context_.places.windows ? context_.places.windows->frontmost() : std::nullopt;
      },
      .typingAllowed = sessionUnlocked,
      .log = [](std::string_view line) { Log::app(line); },
  });
  keyboardPaste_->fill(delivery);
  if (!dataControl_) {
    delivery.whenClipboardTaken = [this](std::function<void()> then) {
      handover_.whenTaken(std::chrono::seconds(1), std::move(then));
    };
  }
  if (!noKeyboard) Log::app(std::string("paste into Wayland windows through ") + desk::backendName(keyboard));
}

}  // namespace quindle::app
