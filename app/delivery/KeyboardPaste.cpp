#include "app/delivery/KeyboardPaste.h"

#include "app/delivery/DesktopPaste.h"
#include "platform/desktop/PasteChords.h"

namespace quindle::app {

namespace wl = platform::desktop::wayland;

void KeyboardPaste::fill(DeliveryPorts& ports) {
  if (ports_.x11 != nullptr) ports_.x11->fill(ports);
  ports.frontApplication = [this] { return frontApplication(); };
  ports.focusedTarget = [this] { return focusedTarget(); };
  ports.paste = [this](const std::string& text) { return paste(text); };
  ports.pressReturn = [this] { pressReturn(); };
}

bool KeyboardPaste::x11InFront() { return ports_.x11 != nullptr && ports_.x11->frontApplication().has_value(); }

std::optional<DeliveryPorts::FrontApp> KeyboardPaste::frontApplication() {
  // A native window is not known by name here: the desktop tells no ordinary client which it is.
  return ports_.x11 != nullptr ? ports_.x11->frontApplication() : std::nullopt;
}

AutoPaste::Target KeyboardPaste::focusedTarget() {
  if (x11InFront()) return ports_.x11->focusedTarget();
  return AutoPaste::Target::unknown("Wayland-Fenster");
}

std::optional<platform::desktop::PasteChord> KeyboardPaste::nativeChord(std::string& named) {
  const std::optional<FrontApp> front = ports_.nativeFront ? ports_.nativeFront() : std::nullopt;
  if (!front) return std::nullopt;
  const auto& cls = front->windowClass;
  std::string_view instance = cls.instance;
  std::string_view className = cls.className;
  // A desktop that names the application by its id alone (a Wayland app id) gives that as both names.
  if (instance.empty() && className.empty() && front->appID) instance = className = *front->appID;
  if (instance.empty() && className.empty()) return std::nullopt;
  named = std::string(!className.empty() ? className : instance);
  return platform::desktop::pasteChordFor(instance, className);
}

bool KeyboardPaste::paste(const std::string& text) {
  if (x11InFront()) return ports_.x11->paste(text);
  if (!ports_.typingAllowed()) {
    ports_.log("paste: the session is locked or in the background, nothing typed; the text stays on the clipboard");
    return false;
  }
  std::string named;
  const auto chord = nativeChord(named);
  if (!chord) {
    ports_.log(
        "paste: the application in front is not known on this desktop, so neither are its paste keys; "
        "nothing typed, the text stays on the clipboard");
    return false;
  }
  if (!ports_.putAndReadBack(text)) {
    ports_.log("paste: the clipboard did not read back the text, nothing pasted");
    return false;
  }
  std::string why;
  if (!ports_.type(wl::keyChord(*chord), why)) {
    ports_.log("paste: the paste keys were not sent (" + ports_.keyboard + "): " + why);
    return false;
  }
  return true;
}

void KeyboardPaste::pressReturn() {
  if (x11InFront()) {
    ports_.x11->pressReturn();
    return;
  }
  if (!ports_.typingAllowed()) return;
  std::string why;
  if (!ports_.type({wl::kKeysymReturn, false, false}, why)) {
    ports_.log("paste: Return was not sent (" + ports_.keyboard + "): " + why);
  }
}

}  // namespace quindle::app
