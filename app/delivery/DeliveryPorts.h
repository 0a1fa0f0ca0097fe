// app/delivery/: handing a finished text over — clipboard, paste chords, refocusing the captured place and the
// paste question's checks. Uses base/, model/, targets/ and field/'s geometry.
//
// What handing a finished text to its place asks of the desktop: the application in front, what the
// keyboard focus is in, waking the front application's accessibility, the paste and Return, the
// clipboard, focusing a host's input field, taking the place in front, whether a captured place is in
// front, bringing it back, a Claude session's place, and the target list. The desktop layers fill
// them; a member left empty means the desktop cannot do it, and the text stays on the clipboard.
// Main thread only; every completion is called on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/delivery/AutoPaste.h"
#include "app/field/data/FieldGeometry.h"
#include "platform/foundation/uuid/Uuid.h"

namespace quindle::app {

struct DictationTarget;

struct DeliveryPorts {
  // The application that owns the active window.
  struct FrontApp {
    std::optional<std::string> appID;  // the id «Nur in Claude Code» matches; nullopt: it has none
    std::optional<std::string> name;   // for people; nullopt: it has none
    int pid = 0;                       // 0: unknown
    // The WM_CLASS instance and class names of its window: the list of Claude Code hosts names
    // terminals by them, where a desktop entry gives the application an id of its own ("debian-xterm").
    std::vector<std::string> windowClass;

    // Whether the application is one of `ids` by its id or its window class.
    template <class Set>
    [[nodiscard]] bool oneOf(const Set& ids) const {
      if (appID && ids.contains(*appID)) return true;
      for (const std::string& name : windowClass) {
        if (ids.contains(name)) return true;
      }
      return false;
    }
  };

  // The application in front (nullopt: no window is active).
  std::function<std::optional<FrontApp>()> frontApplication;
  // What the keyboard focus of the application in front is in; answers within its own time limit.
  std::function<AutoPaste::Target()> focusedTarget;
  // Asks the application in front to build its accessibility tree, so that its focus can be read.
  std::function<void()> wakeAccessibility;
  // Puts the text on the clipboards again, reads it back, and only then posts the paste chord to the
  // focused window. False: nothing was sent (the text could not be put, did not read back, or the keys
  // could not be sent).
  std::function<bool(const std::string& text)> paste;
  // Posts one Return key press.
  std::function<void()> pressReturn;
  // Runs `then` once the desktop has taken up the text this process just put on the clipboard, at the
  // latest after a bound of its own. GNOME hands the X11 clipboard on to native windows only after reading
  // it, and answers this process's X requests late until then. Empty: nothing to wait for.
  std::function<void(std::function<void()> then)> whenClipboardTaken;
  // Whether any key of the keyboard is down now (true also when that cannot be read this once). Empty: the
  // desktop cannot tell, and a paste waits as if the keys that ended the dictation might still be down.
  std::function<bool()> keysHeld;
  // Replaces the clipboard's content with the text.
  std::function<void(const std::string&)> setPasteboard;
  // Whether the clipboard holds exactly this text now. Empty: that cannot be told, and a text put there is
  // taken to be there.
  std::function<bool(const std::string& text)> clipboardHolds;
  // Moves the keyboard focus of the process's window into its text input field, where it has one. True
  // when the focus is (or already was) in something that takes text, or when that cannot be judged.
  std::function<bool(int pid)> focusTextField;
  // Answers, later and once, whether the place is in front.
  std::function<void(const DictationTarget&, std::function<void(bool)>)> checkFrontmost;
  // Takes the place in front now and hands it over once (nullopt: nothing usable, or this application).
  std::function<void(std::function<void(std::optional<DictationTarget>)>)> capture;
  // Brings the place to the front and its keyboard focus into an input field; answers later and once,
  // true when a paste can follow. Logs nothing: the caller reports a failure.
  std::function<void(const DictationTarget&, std::function<void(bool)>)> bringToFront;
  // Whether a paste into the place could go out on this desktop (a keyboard reaches its window); empty: it
  // could. Asked before the place is brought to the front, which is left out when nothing would be pasted.
  std::function<bool(const DictationTarget&)> canPasteInto;
  // Brings the place back to the front without waiting, and logs 0.6 s later whether it came.
  std::function<void(const DictationTarget&)> returnTo;
  // The place of the Claude session with this id (nullopt: there is no such session).
  std::function<std::optional<DictationTarget>(const std::string& sessionID)> sessionTarget;
  // Whether the target list is on screen.
  std::function<bool()> pickerVisible;
  // Why no paste keys can reach any window on this desktop (its X server takes no synthetic keys), in the
  // log's words; empty while they can. Pasting is then not tried: the text stays on the clipboard, the field
  // says why, and the paste setup is offered.
  std::string pasteUnavailable;
  // Opens the target list under `header`, beside `near` (the field's frame; nullopt: the field is not on
  // screen), with `current` marked. It answers once: `pick` with the choice (nullptr: at the cursor) or
  // `cancel`; opening it again drops the callbacks of the earlier opening without calling them.
  std::function<void(std::string header, std::optional<Rect> near, std::shared_ptr<const DictationTarget> current,
                     std::function<void(std::shared_ptr<const DictationTarget>)> pick, std::function<void()> cancel)>
      openTargetList;
};

}  // namespace quindle::app
