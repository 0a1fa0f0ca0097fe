/*
 * Grabs a set of keys on the root window and calls back once for each physical press. open works
 * out the modifier bits first, then grabs key by key; registered_ keeps the keys whose grabs all
 * succeeded, and dispatch and the destructor work from it. Grabbing and ungrabbing both take their
 * masks from lockCombinations, so modifiers_ and numLock_ must stay unchanged once the first key
 * is grabbed.
 */
#include "platform/desktop/x11/HotKeyGrabs.h"

#include "platform/desktop/x11/XErrors.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>

namespace quindle::platform::desktop::x11 {
namespace {

// The modifier bit (Mod1Mask ...) that a key with symbol `sym` sets, or 0.
unsigned modifierBitOf(Display* d, KeySym sym) {
  const KeyCode code = XKeysymToKeycode(d, sym);
  // Unused slots of the modifier map hold 0, so a missing key would match one of them.
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(d);
  if (map == nullptr) return 0;
  unsigned bit = 0;
  for (int mod = 0; mod < 8 && bit == 0; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      // The map has eight rows of max_keypermod key codes, and the row number is the bit: row 3
      // gives 1 << 3, which is Mod1Mask.
      if (map->modifiermap[mod * map->max_keypermod + k] == code) {
        bit = 1u << mod;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  return bit;
}

}  // namespace

std::unique_ptr<HotKeyGrabs> HotKeyGrabs::open(const std::string& display, const std::vector<unsigned>& keycodes,
                                               Pressed pressed, std::string& why) {
  auto connection = X11Connection::open(display, why);
  if (!connection) return nullptr;
  std::unique_ptr<HotKeyGrabs> grabs(new HotKeyGrabs(std::move(connection), std::move(pressed)));
  Display* d = grabs->connection_->display();
  const unsigned alt = modifierBitOf(d, XK_Alt_L);
  grabs->modifiers_ = ControlMask | (alt != 0 ? alt : Mod1Mask);
  grabs->numLock_ = modifierBitOf(d, XK_Num_Lock);
  // Held keys then repeat as presses alone, which a press of a key already down tells apart.
  XkbSetDetectableAutoRepeat(d, True, nullptr);

  const Window root = grabs->connection_->root();
  for (unsigned keycode : keycodes) {
    // One trap for each key, so that a conflict counts against that key alone.
    ErrorTrap trap(d);
    for (unsigned lock : grabs->lockCombinations()) {
      XGrabKey(d, static_cast<int>(keycode), grabs->modifiers_ | lock, root, False, GrabModeAsync, GrabModeAsync);
    }
    if (trap.collect().empty()) {
      grabs->registered_.push_back(keycode);
      continue;
    }
    // Partly taken: give back what we got, the key counts as taken.
    ErrorTrap release(d);
    for (unsigned lock : grabs->lockCombinations()) {
      // Ungrabbing a combination we do not hold has no effect, so there is no need to note which
      // grabs succeeded.
      XUngrabKey(d, static_cast<int>(keycode), grabs->modifiers_ | lock, root);
    }
    (void)release.collect();
  }
  return grabs;
}

HotKeyGrabs::HotKeyGrabs(std::unique_ptr<X11Connection> connection, Pressed pressed)
    : connection_(std::move(connection)), pressed_(std::move(pressed)) {}

HotKeyGrabs::~HotKeyGrabs() {
  if (!alive()) return;
  Display* d = connection_->display();
  for (unsigned keycode : registered_) {
    for (unsigned lock : lockCombinations()) {
      XUngrabKey(d, static_cast<int>(keycode), modifiers_ | lock, connection_->root());
    }
  }
  XSync(d, False);
}

// A grab matches the exact modifier state, so each lock state needs its own. With Num Lock on
// Mod2Mask (16) and LockMask 2 the masks are 0, 2, 16 and 18.
std::vector<unsigned> HotKeyGrabs::lockCombinations() const {
  std::vector<unsigned> combos{0, LockMask};
  if (numLock_ != 0 && numLock_ != LockMask) {
    combos.push_back(numLock_);
    combos.push_back(numLock_ | LockMask);
  }
  return combos;
}

void HotKeyGrabs::dispatch() {
  Display* d = connection_->display();
  // XNextEvent blocks on an empty queue, hence the check before each event.
  while (alive() && XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      continue;
    }
    if (event.type != KeyPress && event.type != KeyRelease) continue;
    const unsigned keycode = event.xkey.keycode;
    if (std::find(registered_.begin(), registered_.end(), keycode) == registered_.end()) continue;
    if (event.type == KeyRelease) {
      // Arms the key again. If repeats came as release and press pairs, each would pass here and
      // fire the callback again.
      down_.erase(keycode);
      continue;
    }
    if (!down_.insert(keycode).second) continue;  // auto-repeat
    pressed_(keycode);
  }
}

}  // namespace quindle::platform::desktop::x11
