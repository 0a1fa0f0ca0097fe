#include "app/keys/DesktopKeys.h"

#include "app/keys/PushToTalk.h"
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

}  // namespace

DesktopKeys::DesktopKeys(Scheduler& scheduler, Settings& settings, Means means, LogLine log)
    : scheduler_(scheduler), settings_(settings), means_(std::move(means)), log_(std::move(log)) {}

DesktopKeys::~DesktopKeys() {
  *alive_ = false;
  scheduler_.cancel(watch_);
  // The portal's thread ends here: nothing it posts afterwards finds this object.
  portal_.reset();
}

void DesktopKeys::install() {
  if (means_.devices) {
    std::string why;
    watcher_ = evdev::HoldKeyWatcher::open(means_.folders, deviceKeyOf(settings_.holdKey.get()), why);
    if (watcher_) {
      watcher_->onSignal = [this](evdev::HoldSignal s) { device(s); };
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
        return;
      }
      std::string line = "keys: the desktop bound";
      for (const auto& b : bound) line += " " + b.id + "=\"" + (b.trigger.empty() ? "?" : b.trigger) + "\"";
      log_(line);
    });
  });
}

void DesktopKeys::shortcut(const std::string& id, bool pressed) {
  if (id == kHoldShortcut) {
    holdEvent(pressed, false);
  } else if (id.rfind("hot-key", 0) == 0 && pressed) {
    if (onHotKey) onHotKey();
  }
}

void DesktopKeys::device(evdev::HoldSignal signal) {
  switch (signal) {
    case evdev::HoldSignal::press:
      holdEvent(true, false);
      break;
    case evdev::HoldSignal::release:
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
