#include "app/keys/PushToTalk.h"

#include "app/base/Log.h"
#include "app/delivery/AutoPaste.h"
#include "app/model/Settings.h"
#include "platform/desktop/x11/KeyTap.h"
#include "platform/desktop/x11/X11Connection.h"

#include <algorithm>
#include <cstdio>

namespace quindle::app {
namespace {

namespace x11 = platform::desktop::x11;
namespace flags = x11::KeyFlags;

constexpr std::uint64_t allModifiers = flags::fn | flags::command | flags::option | flags::control | flags::shift;
constexpr std::uint64_t shortcutModifiers = flags::command | flags::option | flags::control | flags::shift;
constexpr std::uint64_t pickerBlockingModifiers = flags::command | flags::option | flags::control;

struct HoldKeyKey {
  int code = -1;  // -1: no key (off)
  std::uint64_t flag = 0;
};

HoldKeyKey keyOf(HoldKey holdKey) {
  switch (holdKey) {
    case HoldKey::fn:
      return {PushToTalk::fnCode, flags::fn};
    case HoldKey::rightOption:
      return {PushToTalk::rightOptionCode, flags::option};
    case HoldKey::off:
      break;
  }
  return {};
}

const char* toggleName(int code) {
  switch (code) {
    case 9:
      return "V";
    case 2:
      return "D";
    default:
      return "Enter";
  }
}

}  // namespace

PushToTalk* PushToTalk::shared = nullptr;

PushToTalk::PushToTalk(Scheduler& scheduler, Settings& settings, std::string display, LogLine log)
    : scheduler_(scheduler), settings_(settings), display_(std::move(display)), log_(std::move(log)) {
  if (!log_) log_ = [](std::string_view line) { Log::app(line); };
}

PushToTalk::~PushToTalk() {
  if (shared == this) shared = nullptr;
  scheduler_.cancel(startWork_);
  scheduler_.cancel(retry_);
  scheduler_.cancel(tapWatch_);
  scheduler_.cancel(dropWork_);
}

void PushToTalk::install() {
  if (tap_) return;
  // The display opening is the permission to observe keys; while it does not, retry without a word.
  std::string why;
  auto connection = AutoPaste::staleGrant() ? nullptr : x11::X11Connection::open(display_, why);
  if (connection) {
    tap_ = x11::KeyTap::open(
        std::move(connection), [](const KeyEvent& event) { return shared == nullptr || shared->handle(event); },
        [] { return shared != nullptr ? shared->wantedKeys() : std::vector<int>{}; }, why);
    if (tap_) {
      scheduler_.cancel(retry_);
      retry_ = 0;
      watchTap();
      log_("hold key + Esc listener ready (" + std::string(rawValue(settings_.holdKey.get())) + ")");
      return;
    }
    log_("hold key: event tap not available yet, retry in 5 s");
  }
  if (retry_ == 0) {
    retry_ = scheduler_.every(retryInterval, [] {
      if (shared != nullptr && !shared->tap_) shared->install();
    });
  }
}

void PushToTalk::watchTap() {
  tapWatch_ = scheduler_.watchReadable(tap_->fd(), [this] {
    if (!tap_) return;
    tap_->dispatch();
    // The display went away: start over once this watch has returned.
    if (!tap_->alive() && dropWork_ == 0) {
      dropWork_ = scheduler_.post([this] {
        dropWork_ = 0;
        dropTap();
      });
    }
  });
}

void PushToTalk::dropTap() {
  if (!tap_ || tap_->alive()) return;
  scheduler_.cancel(tapWatch_);
  tapWatch_ = 0;
  tap_.reset();
  install();
}

void PushToTalk::refresh() {
  if (tap_) tap_->refreshGrabs();
  if (onRefresh) onRefresh();
}

std::vector<int> PushToTalk::wantedKeys() const {
  std::vector<int> keys;
  if (escActive && escActive()) keys.push_back(escCode);
  if (settings_.holdKey.get() != HoldKey::off && toggleKeysActive && toggleKeysActive()) {
    keys.insert(keys.end(), toggleCodes.begin(), toggleCodes.end());
  }
  if (pickerKeys) {
    for (int code : pickerKeys()) keys.push_back(code);
  }
  return keys;
}

std::vector<int> PushToTalk::grabbedKeys() const { return tap_ ? tap_->grabbedKeys() : std::vector<int>{}; }

void PushToTalk::cancelStart() {
  scheduler_.cancel(startWork_);
  startWork_ = 0;
}

void PushToTalk::comboTyped() {
  if (!keyDown_) return;
  cancelStart();
  keyDown_ = false;
  if (holding_) {
    holding_ = false;
    log_("hold key used as shortcut → recording dropped");
    if (onHoldAborted) onHoldAborted();
  }
}

bool PushToTalk::handle(const KeyEvent& event) {
  // Read at every event, so that a changed preference applies at once.
  const HoldKey holdKey = settings_.holdKey.get();
  const HoldKeyKey key = keyOf(holdKey);

  if (event.type == KeyEvent::Type::flagsChanged) {
    if (key.code < 0 || event.keyCode != key.code) {
      comboTyped();
      return true;
    }
    if ((event.flags & key.flag) == 0) {
      if (keyDown_) {
        keyDown_ = false;
        cancelStart();
        if (holding_) {
          holding_ = false;
          log_("hold key released → stop");
          if (onHoldEnd) onHoldEnd();
        }
      }
      return true;
    }
    if (keyDown_) return true;
    keyDown_ = true;
    if ((event.flags & (allModifiers & ~key.flag)) != 0) return true;  // blocked: part of a shortcut
    startWork_ = scheduler_.after(startDelay, [this] {
      startWork_ = 0;
      if (!keyDown_) return;
      holding_ = true;
      log_("hold key down → recording");
      if (onHoldStart) onHoldStart();
    });
    return true;
  }

  if ((event.flags & pickerBlockingModifiers) == 0 && pickerKey && pickerKey(event.keyCode)) return false;
  if (event.keyCode == escCode && escActive && escActive()) {
    log_("Esc: dictation cancelled");
    if (onEscape) onEscape();
    return false;
  }
  bool holdKeyDown = false;
  switch (holdKey) {
    case HoldKey::fn:
      holdKeyDown = (event.flags & flags::fn) != 0;
      break;
    case HoldKey::rightOption:
      holdKeyDown = keyDown_;
      break;
    case HoldKey::off:
      break;
  }
  // Right Option sets the option flag itself, so only fn checks for shortcut modifiers.
  const bool modifiersFree = holdKey == HoldKey::rightOption || (event.flags & shortcutModifiers) == 0;
  const bool toggle = modifiersFree && holdKeyDown &&
                      std::find(toggleCodes.begin(), toggleCodes.end(), event.keyCode) != toggleCodes.end() &&
                      toggleKeysActive && toggleKeysActive();
  if (!toggle) {
    comboTyped();
    return true;
  }
  if (event.autoRepeat) return false;
  log_(std::string("key ") + toggleName(event.keyCode) + " during recording");
  if (onToggleKey) onToggleKey(event.keyCode);
  return false;
}

std::pair<std::string, std::string> PushToTalk::logicTest(Scheduler& scheduler, Settings& settings,
                                                          const std::function<void(Scheduler::Duration)>& wait,
                                                          LogLine log) {
  const HoldKey previous = settings.holdKey.get();
  settings.holdKey.set(HoldKey::fn);

  PushToTalk p(scheduler, settings, std::string(), std::move(log));
  std::vector<std::string> list;
  bool escOn = false;
  bool togglesOn = false;
  p.onHoldStart = [&] { list.push_back("start"); };
  p.onHoldEnd = [&] { list.push_back("end"); };
  p.onHoldAborted = [&] { list.push_back("abort"); };
  p.onEscape = [&] { list.push_back("esc"); };
  p.onToggleKey = [&](int code) { list.push_back(code == 9 ? "V" : "Enter"); };
  p.escActive = [&] { return escOn; };
  p.toggleKeysActive = [&] { return togglesOn; };

  auto flagsEvent = [&](std::uint64_t f) { return p.handle({KeyEvent::Type::flagsChanged, fnCode, f, false}); };
  auto keyDown = [&](int code, std::uint64_t f = 0) { return p.handle({KeyEvent::Type::keyDown, code, f, false}); };
  auto pause = [&](double s) { wait(seconds(s)); };
  using List = std::vector<std::string>;

  flagsEvent(flags::fn);
  pause(0.5);
  flagsEvent(0);
  const bool hold = list == List{"start", "end"};
  list.clear();

  flagsEvent(flags::fn);
  pause(0.05);
  flagsEvent(0);
  pause(0.3);
  const bool shortTap = list.empty();

  flagsEvent(flags::fn);
  keyDown(126, flags::fn);
  pause(0.3);
  flagsEvent(0);
  const bool fnArrow = list.empty();

  flagsEvent(flags::fn);
  pause(0.4);
  keyDown(0, flags::fn);
  flagsEvent(0);
  const bool holdAndKey = list == List{"start", "abort"};
  list.clear();

  const bool escFree = keyDown(escCode) && list.empty();
  escOn = true;
  const bool escCaught = !keyDown(escCode) && list == List{"esc"};
  list.clear();

  const bool keysFree = keyDown(9) && keyDown(36) && list.empty();
  togglesOn = true;
  const bool typingPasses = keyDown(9) && keyDown(2) && keyDown(36) && list.empty();
  const bool fnCaught = !keyDown(9, flags::fn) && !keyDown(36, flags::fn);
  const bool whileRecording = typingPasses && fnCaught && list == List{"V", "Enter"};

  settings.holdKey.set(previous);

  auto check = [](bool ok) { return ok ? "ok" : "FALSCH"; };
  std::pair<std::string, std::string> lines{
      std::string("[windowtest] Tasten: V/D/Enter frei ohne Aufnahme ") + check(keysFree) +
          ", frei beim Tippen während Aufnahme und nur fn+Taste abgefangen " + check(whileRecording),
      std::string("[windowtest] hold key: halten ") + check(hold) + ", kurz tippen " + check(shortTap) + ", Fn+Pfeil " +
          check(fnArrow) + ", halten+Taste " + check(holdAndKey) + ", Esc frei " + check(escFree) +
          ", Esc abgefangen " + check(escCaught)};
  std::printf("%s\n%s\n", lines.first.c_str(), lines.second.c_str());
  std::fflush(stdout);
  return lines;
}

}  // namespace quindle::app
