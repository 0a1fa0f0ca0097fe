#include "platform/desktop/x11/KeyTap.h"

#include "platform/desktop/x11/SyntheticKeysLedger.h"
#include "platform/desktop/x11/XErrors.h"
#include "platform/desktop/x11/XHandles.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>

namespace quindle::platform::desktop::x11 {

std::unique_ptr<KeyTap> KeyTap::open(std::unique_ptr<X11Connection> connection, Decide decide, WantedKeys wanted,
                                     std::string& why) {
  Display* d = connection->display();
  const std::string& display = connection->name();
  int opcode = 0, firstEvent = 0, firstError = 0;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &firstEvent, &firstError)) {
    why = "display " + display + " has no XInput extension";
    return nullptr;
  }
  int major = 2, minor = 2;
  if (XIQueryVersion(d, &major, &minor) != Success || major < 2) {
    why = "display " + display + " has no XInput 2";
    return nullptr;
  }
  std::unique_ptr<KeyTap> tap(new KeyTap(std::move(connection), std::move(decide), std::move(wanted)));
  tap->xiOpcode_ = opcode;
  tap->loadKeymap();

  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(d, tap->connection_->root(), &mask, 1);

  // Keys already down when the tap starts count as held.
  char keys[32] = {};
  XQueryKeymap(d, keys);
  for (unsigned kc = 0; kc < 256; ++kc) {
    if ((keys[kc / 8] >> (kc % 8)) & 1) tap->held_.set(kc);
  }
  tap->refreshGrabs();
  XSync(d, False);
  return tap;
}

KeyTap::KeyTap(std::unique_ptr<X11Connection> connection, Decide decide, WantedKeys wanted)
    : connection_(std::move(connection)), decide_(std::move(decide)), wanted_(std::move(wanted)) {}

KeyTap::~KeyTap() {
  if (!alive()) return;
  for (unsigned kc : grabbed_)
    XUngrabKey(connection_->display(), static_cast<int>(kc), AnyModifier, connection_->root());
  XSync(connection_->display(), False);
}

void KeyTap::loadKeymap() {
  Display* d = connection_->display();
  int min = 0, max = 0;
  XDisplayKeycodes(d, &min, &max);
  int perKey = 0;
  XPtr<KeySym> syms(XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &perKey));
  roles_.fill(ModifierRole::none);
  for (int kc = min; kc <= max && kc < 256; ++kc) {
    const KeySym first = syms && perKey > 0 ? syms.get()[(kc - min) * perKey] : NoSymbol;
    roles_[kc] = first == NoSymbol ? modifierRoleOfKeycode(static_cast<unsigned>(kc)) : modifierRoleOfKeysym(first);
  }
}

void KeyTap::dispatch() {
  Display* d = connection_->display();
  // One read per batch: XPending would flush and read again before every event, all of it while a
  // grabbed key holds the keyboard.
  while (alive() && XEventsQueued(d, QueuedAfterReading) > 0) {
    while (alive() && XEventsQueued(d, QueuedAlready) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      handle(event);
    }
  }
}

void KeyTap::handle(XEvent& event) {
  Display* d = connection_->display();
  switch (event.type) {
    case GenericEvent: {
      XGenericEventCookie* cookie = &event.xcookie;
      if (cookie->extension != xiOpcode_ || !XGetEventData(d, cookie)) return;
      if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        if (raw->detail > 0 && raw->detail < 256) {
          onRaw(static_cast<unsigned>(raw->detail), cookie->evtype == XI_RawKeyPress, (raw->flags & XIKeyRepeat) != 0);
        }
      }
      XFreeEventData(d, cookie);
      return;
    }
    case KeyPress:
      onGrabbedPress(event.xkey.keycode, event.xkey.time);
      return;
    case MappingNotify:
      XRefreshKeyboardMapping(&event.xmapping);
      if (event.xmapping.request != MappingPointer) loadKeymap();
      return;
    default:
      return;
  }
}

std::uint64_t KeyTap::heldFlags() const {
  std::uint64_t flags = 0;
  for (unsigned kc = 0; kc < 256; ++kc) {
    if (held_.test(kc)) flags |= flagOfRole(roles_[kc]);
  }
  return flags;
}

KeyEvent KeyTap::keyDownOf(unsigned keycode, bool repeat) const {
  return {KeyEvent::Type::keyDown, keyCodeOfPosition(keycode).value_or(-1), heldFlags(), repeat};
}

void KeyTap::onRaw(unsigned keycode, bool press, bool repeatFlag) {
  // Our own paste chord and Return, and the release of the user's modifiers before them: the user's
  // keys stay as they were (a held Right Ctrl is still held), and no decision sees them.
  if (SyntheticKeysLedger::process().consume(keycode, press)) return;
  const bool wasDown = held_.test(keycode);
  if (!press && !wasDown) return;  // a release we never saw go down (sent twice, or from before the tap)
  if (press) {
    held_.set(keycode);
  } else {
    held_.reset(keycode);
  }
  const ModifierRole role = roles_[keycode];
  if (role != ModifierRole::none) {
    if (press && wasDown) return;  // a modifier's own repeat changes nothing
    int code = keyCodeOfRole(role);
    // The left and right keys of a role keep their own codes; fn and right Option are known by role.
    if (role != ModifierRole::fn && role != ModifierRole::rightOption) code = keyCodeOfPosition(keycode).value_or(code);
    decide_({KeyEvent::Type::flagsChanged, code, heldFlags(), false});
    refreshGrabs();
    return;
  }
  if (!press) {
    // A grabbed press that never came (another client held the keyboard): decide it now, unswallowable.
    while (!awaiting_[keycode].empty()) {
      decide_(awaiting_[keycode].front());
      awaiting_[keycode].pop_front();
    }
    return;
  }
  const KeyEvent event = keyDownOf(keycode, wasDown || repeatFlag);
  if (grabbed_.contains(keycode)) {
    awaiting_[keycode].push_back(event);
    decidedRaw_.reset(keycode);
    return;
  }
  decidedRaw_.set(keycode);
  decide_(event);
  refreshGrabs();
}

void KeyTap::onGrabbedPress(unsigned keycode, unsigned long time) {
  Display* d = connection_->display();
  if (keycode >= 256) return;
  bool pass = true;
  if (!awaiting_[keycode].empty()) {
    const KeyEvent event = awaiting_[keycode].front();
    awaiting_[keycode].pop_front();
    pass = decide_(event);
  } else if (decidedRaw_.test(keycode)) {
    decidedRaw_.reset(keycode);
  } else if (held_.test(keycode)) {
    // A repeat without a raw event of its own.
    pass = decide_(keyDownOf(keycode, true));
  }
  if (pass) {
    XAllowEvents(d, ReplayKeyboard, time);
  } else {
    // Letting go of the grab thaws the keyboard with the key delivered to us alone. Thawing it first
    // would hand us whatever was typed meanwhile, and keep every key until the release; the key's
    // repeats come back through the passive grab one by one.
    XUngrabKeyboard(d, CurrentTime);
  }
  XFlush(d);
  refreshGrabs();
}

bool KeyTap::grab(unsigned keycode) {
  Display* d = connection_->display();
  const Window root = connection_->root();
  {
    ErrorTrap trap(d);
    XGrabKey(d, static_cast<int>(keycode), AnyModifier, root, False, GrabModeAsync, GrabModeSync);
    if (trap.collect().empty()) return true;
  }
  // Someone holds a combination of this key (a window manager binds Alt+Esc, Super+D): take every
  // combination that is still free, one by one.
  ErrorTrap trap(d);
  std::vector<unsigned long> serials;
  for (unsigned mods = 0; mods < 256; ++mods) {
    serials.push_back(NextRequest(d));
    XGrabKey(d, static_cast<int>(keycode), mods, root, False, GrabModeAsync, GrabModeSync);
  }
  return trap.collect().size() < serials.size();
}

void KeyTap::refreshGrabs() {
  if (!alive()) return;
  std::set<unsigned> want;
  for (int code : wanted_()) {
    if (const auto position = positionOfKeyCode(code)) want.insert(*position);
  }
  Display* d = connection_->display();
  bool changed = false;
  for (auto it = grabbed_.begin(); it != grabbed_.end();) {
    if (want.contains(*it)) {
      ++it;
      continue;
    }
    XUngrabKey(d, static_cast<int>(*it), AnyModifier, connection_->root());
    changed = true;
    it = grabbed_.erase(it);
  }
  std::erase_if(refused_, [&](unsigned kc) { return !want.contains(kc); });
  for (unsigned kc : want) {
    if (grabbed_.contains(kc) || refused_.contains(kc)) continue;
    if (grab(kc)) {
      grabbed_.insert(kc);
    } else {
      refused_.insert(kc);
    }
    changed = true;
  }
  if (changed) XFlush(d);
}

std::vector<int> KeyTap::grabbedKeys() const {
  std::vector<int> codes;
  for (unsigned kc : grabbed_) codes.push_back(keyCodeOfPosition(kc).value_or(-1));
  std::sort(codes.begin(), codes.end());
  return codes;
}

}  // namespace quindle::platform::desktop::x11
