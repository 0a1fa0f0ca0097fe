// Synthetic key presses through XTest: the paste chord and Return, sent to whatever window has the
// keyboard focus. Before each, every modifier key the user holds is released, so that the application
// sees the chord alone (Right Alt held with Ctrl+V would be Ctrl+Alt+V); nothing is pressed again
// afterwards, as the user may have let go meanwhile. Every key sent is recorded in the process's
// SyntheticKeysLedger first, so that the hold-key observer does not take it for the user's. Key codes are
// looked up in the keyboard map as it is at each send, changes included.
//
// Thread rules: one thread owns an object and its connection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/PasteChords.h"
#include "platform/desktop/x11/X11Connection.h"

namespace quindle::platform::desktop::x11 {

class SyntheticKeys {
 public:
  // Keys for display `name` (":1"); nullptr with `why` when it does not open or has no XTEST.
  [[nodiscard]] static std::unique_ptr<SyntheticKeys> open(const std::string& name, std::string& why);
  SyntheticKeys(const SyntheticKeys&) = delete;
  SyntheticKeys& operator=(const SyntheticKeys&) = delete;

  // Sends the chord once. False, with nothing sent, when a key of it has no key code in the keyboard
  // map or the display has gone away; why() then says which.
  [[nodiscard]] bool sendChord(PasteChord chord);
  // One press and release of Return, on the same terms.
  [[nodiscard]] bool sendReturn();
  // Why the last send failed.
  [[nodiscard]] const std::string& why() const { return why_; }
  // The X key codes of the modifiers released before the last send, ascending.
  [[nodiscard]] const std::vector<unsigned>& released() const { return released_; }

 private:
  explicit SyntheticKeys(std::unique_ptr<X11Connection> connection) : connection_(std::move(connection)) {}
  // `keysyms`: the modifiers in the order pressed, then the key.
  bool send(const std::vector<unsigned long>& keysyms);
  // Takes in the keyboard map's changes since the last send.
  void followKeymap();
  [[nodiscard]] std::vector<unsigned> heldModifiers() const;

  std::unique_ptr<X11Connection> connection_;
  int xkbEvent_ = -1;  // the XKB extension's event type; -1 without it
  std::string why_;
  std::vector<unsigned> released_;
};

}  // namespace quindle::platform::desktop::x11
