// The system-wide key observer of the hold key: every key press and release of the session, seen
// through XInput2 raw events on the root window (which take nothing from other applications), turned
// into KeyEvents for a decision. Only keys that may need swallowing are grabbed, and only while they
// may: a grabbed key freezes the keyboard until the decision, then is replayed to the focused window
// or swallowed. Keys that are not grabbed always reach their application; their decision only drives
// the caller's state. Keys this process sends itself (SyntheticKeysLedger) are not the user's: they
// are never decided and change no held key.
//
// Thread rules: one thread owns the tap (the main loop that watches fd()); the callbacks run on it,
// inside dispatch().
#pragma once

#include "platform/desktop/x11/KeyEvent.h"
#include "platform/desktop/x11/KeyTable.h"
#include "platform/desktop/x11/X11Connection.h"

#include <array>
#include <bitset>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

union _XEvent;  // NOLINT(bugprone-reserved-identifier): Xlib's XEvent

namespace quindle::platform::desktop::x11 {

class KeyTap {
 public:
  // True lets the event through, false swallows it.
  using Decide = std::function<bool(const KeyEvent&)>;
  // The key codes (KeyEvent codes) that may need swallowing right now.
  using WantedKeys = std::function<std::vector<int>()>;

  // Starts observing on `connection`; nullptr with `why` when its display has no XInput 2.
  [[nodiscard]] static std::unique_ptr<KeyTap> open(std::unique_ptr<X11Connection> connection, Decide decide,
                                                    WantedKeys wanted, std::string& why);
  ~KeyTap();
  KeyTap(const KeyTap&) = delete;
  KeyTap& operator=(const KeyTap&) = delete;

  // The connection's socket: call dispatch() whenever it is readable. -1 once the display is gone.
  [[nodiscard]] int fd() const { return connection_->fd(); }
  [[nodiscard]] bool alive() const { return connection_->alive(); }
  // Handles every event that has arrived, without blocking.
  void dispatch();
  // Grabs the keys that WantedKeys names now and releases the others. Runs after every key as well.
  void refreshGrabs();
  // The key codes grabbed now, ascending.
  [[nodiscard]] std::vector<int> grabbedKeys() const;

 private:
  KeyTap(std::unique_ptr<X11Connection> connection, Decide decide, WantedKeys wanted);
  void loadKeymap();
  void handle(_XEvent& event);
  void onRaw(unsigned keycode, bool press, bool repeatFlag);
  void onGrabbedPress(unsigned keycode, unsigned long time);
  [[nodiscard]] std::uint64_t heldFlags() const;
  [[nodiscard]] KeyEvent keyDownOf(unsigned keycode, bool repeat) const;
  bool grab(unsigned keycode);

  std::unique_ptr<X11Connection> connection_;
  Decide decide_;
  WantedKeys wanted_;
  int xiOpcode_ = 0;
  std::array<ModifierRole, 256> roles_{};
  std::bitset<256> held_;
  std::set<unsigned> grabbed_;
  std::set<unsigned> refused_;  // wanted, but every grab of it was refused; tried again once unwanted
  // Raw presses of grabbed keys that wait for their grabbed KeyPress, which carries the decision.
  std::array<std::deque<KeyEvent>, 256> awaiting_;
  // The last press of the key was decided from its raw event: a grabbed KeyPress without a waiting
  // event then belongs to it and is replayed.
  std::bitset<256> decidedRaw_;
};

}  // namespace quindle::platform::desktop::x11
