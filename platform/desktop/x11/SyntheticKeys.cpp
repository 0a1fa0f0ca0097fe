#include "platform/desktop/x11/SyntheticKeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>

#include "platform/desktop/x11/SyntheticKeysLedger.h"

namespace quindle::platform::desktop::x11 {
namespace {

struct ModifierMapFree {
  void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};

std::vector<unsigned long> keysymsOf(PasteChord chord) {
  switch (chord) {
    case PasteChord::ctrlV:
      return {XK_Control_L, XK_v};
    case PasteChord::ctrlShiftV:
      return {XK_Control_L, XK_Shift_L, XK_v};
    case PasteChord::shiftInsert:
      return {XK_Shift_L, XK_Insert};
  }
  return {XK_Control_L, XK_v};
}

}  // namespace

std::unique_ptr<SyntheticKeys> SyntheticKeys::open(const std::string& name, std::string& why) {
  auto connection = X11Connection::open(name, why);
  if (!connection) return nullptr;
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(connection->display(), &event, &error, &major, &minor)) {
    why = "display " + name + " has no XTEST extension";
    return nullptr;
  }
  std::unique_ptr<SyntheticKeys> keys(new SyntheticKeys(std::move(connection)));
  // An XKB client (as Xlib is, once it looks a key up) is told of keyboard map changes only when it asks.
  Display* d = keys->connection_->display();
  int opcode = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
  if (XkbQueryExtension(d, &opcode, &keys->xkbEvent_, &xkbError, &xkbMajor, &xkbMinor)) {
    constexpr unsigned long kChanges = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
    XkbSelectEvents(d, XkbUseCoreKbd, kChanges, kChanges);
  } else {
    keys->xkbEvent_ = -1;
  }
  return keys;
}

bool SyntheticKeys::sendChord(PasteChord chord) { return send(keysymsOf(chord)); }

bool SyntheticKeys::sendReturn() { return send({XK_Return}); }

std::vector<unsigned> SyntheticKeys::heldModifiers() const {
  Display* d = connection_->display();
  char keys[32] = {};
  XQueryKeymap(d, keys);
  std::vector<unsigned> held;
  const std::unique_ptr<XModifierKeymap, ModifierMapFree> map(XGetModifierMapping(d));
  if (!map) return held;
  for (int mod = 0; mod < 8; ++mod) {
    // Caps Lock is a lock: its key held down changes nothing a chord means.
    if (mod == LockMapIndex) continue;
    for (int i = 0; i < map->max_keypermod; ++i) {
      const unsigned kc = map->modifiermap[mod * map->max_keypermod + i];
      if (kc == 0 || ((keys[kc / 8] >> (kc % 8)) & 1) == 0) continue;
      if (std::find(held.begin(), held.end(), kc) == held.end()) held.push_back(kc);
    }
  }
  std::sort(held.begin(), held.end());
  return held;
}

void SyntheticKeys::followKeymap() {
  // Xlib keeps its copy of the keyboard map until it reads the server's notice of a change, and this
  // connection reads nothing else: the map of the start would stay. Under XWayland the map follows the last
  // keyboard used (a virtual keyboard with a few keys, another layout), so the notices are read before each
  // send.
  Display* d = connection_->display();
  XSync(d, False);
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
    } else if (xkbEvent_ >= 0 && event.type == xkbEvent_) {
      auto* xkb = reinterpret_cast<XkbEvent*>(&event);
      if (xkb->any.xkb_type == XkbMapNotify || xkb->any.xkb_type == XkbNewKeyboardNotify) {
        XkbRefreshKeyboardMapping(&xkb->map);
      }
    }
  }
}

bool SyntheticKeys::send(const std::vector<unsigned long>& keysyms) {
  why_.clear();
  released_.clear();
  if (!connection_->alive()) {
    why_ = "display " + connection_->name() + " is gone";
    return false;
  }
  Display* d = connection_->display();
  followKeymap();
  std::vector<unsigned> codes;
  for (const unsigned long keysym : keysyms) {
    const KeyCode kc = XKeysymToKeycode(d, keysym);
    if (kc == 0) {
      const char* name = XKeysymToString(keysym);
      why_ = std::string("no key sends ") + (name != nullptr ? name : "?") + " in the keyboard map";
      return false;
    }
    codes.push_back(kc);
  }
  SyntheticKeysLedger& ledger = SyntheticKeysLedger::process();
  released_ = heldModifiers();
  for (const unsigned kc : released_) {
    ledger.expect(kc, false);
    XTestFakeKeyEvent(d, kc, False, CurrentTime);
  }
  for (const unsigned kc : codes) {
    ledger.expect(kc, true);
    XTestFakeKeyEvent(d, kc, True, CurrentTime);
  }
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
    ledger.expect(*it, false);
    XTestFakeKeyEvent(d, *it, False, CurrentTime);
  }
  // Handled by the server before we return: a caller that looks next finds the keys delivered.
  connection_->roundTrip();
  if (!connection_->alive()) {
    why_ = "display " + connection_->name() + " went away while the keys were sent";
    return false;
  }
  return true;
}

}  // namespace quindle::platform::desktop::x11
