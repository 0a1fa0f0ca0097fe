// System-wide hot keys: keys held with Ctrl+Alt, grabbed on the root window for every combination of
// Caps Lock and Num Lock, so that a lit lock light changes nothing. A key another client already holds
// (BadAccess) is left out; the others still work. Auto-repeat does not press a hot key again.
//
// Thread rules: one thread owns the object (the main loop that watches fd()); the callback runs on it,
// inside dispatch().
#pragma once

#include "platform/desktop/x11/X11Connection.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quindle::platform::desktop::x11 {

class HotKeyGrabs {
 public:
  using Pressed = std::function<void(unsigned keycode)>;

  // Opens `display` and grabs Ctrl+Alt with each of `keycodes` (X key codes) in order; nullptr with
  // `why` when the display cannot be opened.
  [[nodiscard]] static std::unique_ptr<HotKeyGrabs> open(const std::string& display,
                                                         const std::vector<unsigned>& keycodes, Pressed pressed,
                                                         std::string& why);
  ~HotKeyGrabs();
  HotKeyGrabs(const HotKeyGrabs&) = delete;
  HotKeyGrabs& operator=(const HotKeyGrabs&) = delete;

  // The key codes that were grabbed, in the order asked for.
  [[nodiscard]] const std::vector<unsigned>& registered() const { return registered_; }
  [[nodiscard]] int fd() const { return connection_->fd(); }
  [[nodiscard]] bool alive() const { return connection_->alive(); }
  // Handles every event that has arrived, without blocking.
  void dispatch();

 private:
  explicit HotKeyGrabs(std::unique_ptr<X11Connection> connection, Pressed pressed);
  [[nodiscard]] std::vector<unsigned> lockCombinations() const;

  std::unique_ptr<X11Connection> connection_;
  Pressed pressed_;
  unsigned modifiers_ = 0;  // Ctrl and Alt
  unsigned numLock_ = 0;
  std::vector<unsigned> registered_;
  std::set<unsigned> down_;
};

}  // namespace quindle::platform::desktop::x11
