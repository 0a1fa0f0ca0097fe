// What handing a finished text to its place asks of the desktop: the application in front, whether the
// keyboard focus is in a text field, the paste chord and Return, the clipboard, taking the place in front,
// whether a captured place is in front, bringing it back, and the delivery into a captured place that is
// not. The desktop layers fill them; a member left
// empty means the desktop cannot do it, and the text stays on the clipboard.
// Main thread only; every completion is called on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/uuid/Uuid.h"

namespace quindle::app {

struct DictationTarget;

struct DeliveryPorts {
  // The application id of the application in front (nullopt: none, or one without an id).
  std::function<std::optional<std::string>()> frontBundleID;
  // False only when something other than a text field is known to have the focus.
  std::function<bool()> focusInTextField;
  // Posts the paste chord to the focused window.
  std::function<void()> paste;
  // Posts one Return key press.
  std::function<void()> pressReturn;
  // Replaces the clipboard's content with the text.
  std::function<void(const std::string&)> setPasteboard;
  // Answers, later and once, whether the place is in front.
  std::function<void(const DictationTarget&, std::function<void(bool)>)> checkFrontmost;
  // Takes the place in front now and hands it over once (nullopt: nothing usable, or this application).
  std::function<void(std::function<void(std::optional<DictationTarget>)>)> capture;
  // Brings the place back to the front.
  std::function<void(const DictationTarget&)> returnTo;
  // Brings the place to the front, pastes there and takes the user back; `quiet` draws no field for it.
  std::function<void(const std::string& text, const std::shared_ptr<const DictationTarget>& dest,
                     const std::optional<platform::uuid::Uuid>& entry, bool quiet)>
      deliver;
};

}  // namespace quindle::app
