#include "app/keys/DesktopKeys.h"

#include <algorithm>
#include <set>

#include "app/base/WorkingKeys.h"
#include "app/keys/PushToTalk.h"
#include "app/keys/RecordingShortcuts.h"
#include "app/model/Settings.h"
#include "platform/desktop/portal/GlobalShortcutsPortal.h"

namespace quindle::app {

namespace {

namespace evdev = platform::desktop::evdev;
namespace portal = platform::desktop::portal;
namespace flags = platform::desktop::x11::KeyFlags;

std::uint16_t deviceKeyOf(HoldKey key) {
  switch (key) {
    case HoldKey::fn:
      return evdev::kRightCtrl;
    case HoldKey::rightOption:
      return evdev::kRightAlt;
    case HoldKey::off:
      break;
  }
  return 0;
}

// The three hot keys, as the portal is asked for them (in the XDG shortcut notation the portal reads).
const std::vector<portal::Shortcut>& shortcuts() {
  static const std::vector<portal::Shortcut> list = {
      {"hot-key-period", "Diktat starten oder beenden", "CTRL+ALT+period"},
      {"hot-key-minus", "Diktat starten oder beenden", "CTRL+ALT+minus"},
      {"hot-key-comma", "Diktat starten oder beenden", "CTRL+ALT+comma"},
      {DesktopKeys::kHoldShortcut, "Diktieren, solange gehalten", "CTRL+ALT+space"},
  };
  return list;
}

// A bound shortcut's keys: the trigger the desktop described, else the keys asked for (a desktop that
// says nothing bound what it was asked).
std::string chordOf(const portal::BoundShortcut& b) {
  std::string asked;
  for (const auto& s : shortcuts()) {
    if (s.id == b.id) asked = s.preferredTrigger;
  }
  const std::string& text = b.trigger.empty() ? asked : b.trigger;
  const std::string chord = canonicalChord(text);
  return chord.empty() ? text : chord;
}

std::string boundChord(const std::vector<portal::BoundShortcut>& bound, std::string_view id) {
  for (const auto& b : bound) {
    if (b.id == id) return chordOf(b);
  }
  return {};
}

std::vector<std::string> boundHotKeys(const std::vector<portal::BoundShortcut>& bound) {
  std::vector<std::string> keys;
  for (const auto& s : shortcuts()) {
    if (s.id.rfind("hot-key", 0) != 0) continue;
    for (const auto& b : bound) {
      if (b.id == s.id) keys.push_back(chordOf(b));
    }
  }
  return keys;
}

}  // namespace

DesktopKeys::DesktopKeys(Scheduler& scheduler, Settings& settings, Means means, LogLine log)
    : scheduler_(scheduler), settings_(settings), means_(std::move(means)), log_(std::move(log)) {}

DesktopKeys::~DesktopKeys() {
  *alive_ = false;
  scheduler_.cancel(watch_);
  // The portals' threads end here: nothing they post afterwards finds this object.
  recordingPortal_.reset();
  portal_.reset();
  if (retiring_.joinable()) retiring_.join();
}

void DesktopKeys::retire(std::unique_ptr<portal::GlobalShortcutsPortal> old) {
  if (!old) return;
  // The one before is long closed: a recording's keys change at a person's pace.
  if (retiring_.joinable()) retiring_.join();
  retiring_ = std::thread([old = std::move(old)]() mutable { old.reset(); });
}

void DesktopKeys::install() {
  if (means_.devices) {
    std::string why;
    watcher_ = evdev::HoldKeyWatcher::open(means_.folders, deviceKeyOf(settings_.holdKey.get()), why);
    if (watcher_) {
      watcher_->onSignal = [this](evdev::HoldSignal s) { device(s); };
      watcher_->onKey = [this](std::uint16_t code, bool withModifier) { deviceKey(code, withModifier); };
      watcher_->typingAllowed = [this] { return typingAllowed(); };
      watch_ = scheduler_.watchReadable(watcher_->fd(), [this] { watcher_->readReady(); });
      holdKeySetting_ = settings_.holdKey.observe([this](const HoldKey& key) { watcher_->setKey(deviceKeyOf(key)); });
      log_("keys: the hold key from the keyboard devices (" + std::to_string(watcher_->keyboards().size()) +
           " keyboards)");
      for (const auto& [node, error] : watcher_->unreadable()) log_("keys: " + node + " cannot be read: " + error);
    } else {
      log_("keys: the keyboard devices cannot be watched: " + why);
    }
  }
  if (!means_.portal) return;
  std::string why;
  portal_ = portal::GlobalShortcutsPortal::open(means_.bus, means_.appId, why);
  if (!portal_) {
    log_("keys: the shortcuts portal cannot be reached: " + why);
    if (onBound) onBound(false, {}, {});
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  portal_->onKey = [this, alive](const std::string& id, bool pressed) {
    scheduler_.post([this, alive, id, pressed] {
      if (alive.lock() && *alive.lock()) shortcut(id, pressed);
    });
  };
  portal_->bind(shortcuts(), [this, alive](bool ok, std::vector<portal::BoundShortcut> bound, std::string why) {
    scheduler_.post([this, alive, ok, bound = std::move(bound), why = std::move(why)] {
      const auto live = alive.lock();
      if (!live || !*live) return;
      if (!ok) {
        log_("keys: the shortcuts portal bound nothing: " + why +
             "; the hot keys reach X11 windows only, the text is still copied");
        if (onBound) onBound(false, {}, {});
        if (onRefused) onRefused(why);
        return;
      }
      portalServes_ = true;
      std::string line = "keys: the desktop bound";
      for (const auto& b : bound) line += " " + b.id + "=\"" + (b.trigger.empty() ? "?" : b.trigger) + "\"";
      log_(line);
      if (onBound) onBound(true, boundChord(bound, kHoldShortcut), boundHotKeys(bound));
    });
  });
}

void DesktopKeys::shortcut(const std::string& id, bool pressed) {
  if (id == kHoldShortcut) {
    portalHoldDown_ = pressed;
    holdEvent(pressed, false);
  } else if (id.rfind("hot-key", 0) == 0 && pressed) {
    if (onHotKey) onHotKey();
  } else if (const auto code = recordingKeyOf(id); code && pressed) {
    keyEvent(*code, portalHoldDown_, false);
  }
}

void DesktopKeys::deviceKey(std::uint16_t code, bool withModifier) {
  const auto key = keyCodeOfDevice(code);
  if (!key) return;
  if (isToggleKey(*key)) {
    // Without the devices' hold key a V is typing, or the portal's hold chord's own toggle, which the
    // portal reports: passed on, it would end that hold as a shortcut.
    if (!deviceHoldDown_) return;
  } else if (recordingBound_) {
    return;  // the portal took it, and reports it
  }
  keyEvent(*key, deviceHoldDown_, withModifier);
}

void DesktopKeys::keyEvent(int code, bool holdDown, bool withModifier) {
  if (!onKeyEvent) return;
  const std::uint64_t holdFlag = settings_.holdKey.get() == HoldKey::rightOption ? flags::option : flags::fn;
  const std::uint64_t flags = (holdDown ? holdFlag : 0) | (withModifier ? flags::control : 0);
  onKeyEvent({KeyEvent::Type::keyDown, code, flags, false});
}

void DesktopKeys::refresh() {
  std::vector<int> wanted = wantedKeys ? wantedKeys() : std::vector<int>{};
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  if (watcher_) {
    std::set<std::uint16_t> codes;
    for (const int code : wanted) {
      if (const auto device = deviceCodeOf(code)) codes.insert(*device);
    }
    watcher_->setWanted(std::move(codes));
  }
  if (portalServes_ && !recordingRefused_ && wanted != recordingCodes_) bindRecordingKeys(wanted);
}

void DesktopKeys::bindRecordingKeys(const std::vector<int>& codes) {
  recordingCodes_ = codes;
  recordingBound_ = false;
  const unsigned ask = ++recordingAsk_;
  // Closing the session gives the keys back; a portal's session binds once, so other keys need a new one.
  // It closes on a thread of its own: the close and the end of its bus connection wait for the bus, and
  // the keys are given back as the recording's text goes out, which would wait for them.
  retire(std::move(recordingPortal_));
  std::vector<portal::Shortcut> list;
  for (const int code : codes) {
    if (auto s = recordingShortcut(code)) list.push_back(std::move(*s));
  }
  if (list.empty()) return;
  std::string why;
  recordingPortal_ = portal::GlobalShortcutsPortal::open(means_.bus, means_.appId, why);
  if (!recordingPortal_) {
    log_("keys: the recording's keys cannot be bound: " + why);
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  const auto live = [this, alive, ask] {
    const auto a = alive.lock();
    return a && *a && ask == recordingAsk_;
  };
  recordingPortal_->onKey = [this, live](const std::string& id, bool pressed) {
    scheduler_.post([this, live, id, pressed] {
      if (live()) shortcut(id, pressed);
    });
  };
  recordingPortal_->bind(std::move(list), [this, live](bool ok, std::vector<portal::BoundShortcut>, std::string why) {
    scheduler_.post([this, live, ok, why = std::move(why)] {
      if (!live()) return;
      recordingBound_ = ok;
      if (!ok) {
        // Not asked again in this run: a refused dialog would come back at every recording.
        recordingRefused_ = true;
        log_("keys: the shortcuts portal bound no keys for the recording: " + why +
             (watcher_ ? "; the keyboard devices still see them" : "; Esc and the toggle keys reach X11 windows only"));
      }
    });
  });
}

void DesktopKeys::device(evdev::HoldSignal signal) {
  switch (signal) {
    case evdev::HoldSignal::press:
      deviceHoldDown_ = true;
      holdEvent(true, false);
      break;
    case evdev::HoldSignal::release:
      deviceHoldDown_ = false;
      holdEvent(false, false);
      break;
    case evdev::HoldSignal::combined:
      holdEvent(true, true);
      break;
  }
}

void DesktopKeys::holdEvent(bool down, bool combined) {
  if (!onKeyEvent) return;
  const bool rightAlt = settings_.holdKey.get() == HoldKey::rightOption;
  const int code = rightAlt ? PushToTalk::rightOptionCode : PushToTalk::fnCode;
  const std::uint64_t flag = rightAlt ? flags::option : flags::fn;
  if (combined) {
    // Another key with the hold key: a key that is no toggle makes the hold a shortcut.
    onKeyEvent({KeyEvent::Type::keyDown, -1, flag, false});
    return;
  }
  onKeyEvent({KeyEvent::Type::flagsChanged, code, down ? flag : 0, false});
}

bool DesktopKeys::modifiersHeld() const { return watcher_ && watcher_->modifiersHeld(); }

}  // namespace quindle::app
