#include "app/delivery/DesktopPaste.h"

#include <utility>

#include "app/base/Log.h"
#include "app/targets/browser/BrowserFocus.h"
#include "app/targets/desktop/AppWindows.h"
#include "platform/desktop/PasteChords.h"
#include "platform/desktop/x11/Ewmh.h"
#include "platform/desktop/x11/KeyboardState.h"

namespace quindle::app {

namespace atspi = platform::desktop::atspi;
namespace x11 = platform::desktop::x11;

std::unique_ptr<DesktopPaste> DesktopPaste::open(const std::string& display, std::string sessionBus, std::string& why,
                                                 LogLine log) {
  auto connection = x11::X11Connection::open(display, why);
  if (!connection) return nullptr;
  auto keys = x11::SyntheticKeys::open(display, why);
  if (!keys) return nullptr;
  return std::unique_ptr<DesktopPaste>(
      new DesktopPaste(std::move(connection), std::move(keys), std::move(sessionBus), std::move(log)));
}

DesktopPaste::DesktopPaste(std::unique_ptr<x11::X11Connection> display, std::unique_ptr<x11::SyntheticKeys> keys,
                           std::string sessionBus, LogLine log)
    : display_(std::move(display)),
      keys_(std::move(keys)),
      focus_(std::move(sessionBus)),
      clipboard_(log),
      log_(std::move(log)) {
  if (!log_) log_ = [](std::string_view line) { Log::app(line); };
}

void DesktopPaste::fill(DeliveryPorts& ports) {
  ports.frontApplication = [this] { return frontApplication(); };
  ports.focusedTarget = [this] { return focusedTarget(); };
  ports.wakeAccessibility = [this] { wakeAccessibility(); };
  ports.paste = [this](const std::string& text) { return paste(text); };
  ports.pressReturn = [this] { pressReturn(); };
  ports.keysHeld = [this] { return keysHeld(); };
}

std::optional<DeliveryPorts::FrontApp> DesktopPaste::frontApplication() const {
  const auto front = AppWindows::frontmost(*display_);
  if (!front) return std::nullopt;
  return DeliveryPorts::FrontApp{
      front->appID, front->appName, front->pid, {front->windowClass.instance, front->windowClass.className}};
}

AutoPaste::Target pasteTargetOf(const atspi::FocusReading& reading, int pid) {
  const atspi::FocusClass focus = atspi::classify(reading);
  switch (focus.kind) {
    case atspi::FocusClass::Kind::textField:
      return AutoPaste::Target::textField(focus.text);
    case atspi::FocusClass::Kind::noTextField:
      if (const auto page = pid > 0 ? BrowserFocus::fieldFocused(pid) : std::nullopt) {
        return *page ? AutoPaste::Target::textField("Textfeld der Webseite")
                     : AutoPaste::Target::noTextField("kein Textfeld der Webseite im Fokus");
      }
      return AutoPaste::Target::noTextField(focus.text);
    case atspi::FocusClass::Kind::unknown:
      break;
  }
  return AutoPaste::Target::unknown(focus.text);
}

AutoPaste::Target DesktopPaste::focusedTarget() {
  atspi::FocusReading reading{atspi::FocusReading::Outcome::nothingFocused, {}, 0};
  int pid = 0;
  // No window in front: a paste would reach nobody, as with nothing focused.
  if (const auto window = x11::activeWindow(*display_)) {
    pid = x11::windowPid(*display_, *window).value_or(0);
    reading = focus_.read(pid);
  }
  return pasteTargetOf(reading, pid);
}

void DesktopPaste::wakeAccessibility() {
  if (focus_.wake() || wakeFailureLogged_) return;
  wakeFailureLogged_ = true;
  log_("accessibility: the accessibility bus did not answer, applications may hide their text fields");
}

bool DesktopPaste::paste(const std::string& text) {
  auto chord = platform::desktop::PasteChord::ctrlV;
  if (const auto window = x11::activeWindow(*display_)) {
    if (const auto cls = x11::windowClass(*display_, *window)) {
      chord = platform::desktop::pasteChordFor(cls->instance, cls->className);
    }
  }
  // Put again and read back right before the keys, with nothing asked of the server in between: a clipboard
  // the user changed meanwhile is never what arrives, and a program taking the clipboard has the least time
  // to do so before the target reads it. A take after the keys is the controller's to find (keepPasted).
  if (!clipboard_.putAndReadBack(text)) {
    log_("paste: the clipboard did not read back the text, nothing pasted");
    return false;
  }
  if (!keys_->sendChord(chord)) {
    log_("paste: the paste keys were not sent: " + keys_->why());
    return false;
  }
  return true;
}

void DesktopPaste::pressReturn() {
  if (!keys_->sendReturn()) log_("paste: Return was not sent: " + keys_->why());
}

bool DesktopPaste::keysHeld() const {
  const auto down = x11::keysDown(*display_);
  return !down || !down->empty();
}

}  // namespace quindle::app
