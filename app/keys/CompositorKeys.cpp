/*
 * Binds the hold key, the hot keys and the keys needed while recording as key bindings of sway or
 * Hyprland, and turns the actions they trigger into onHotKey and onKeyEvent calls. One of the two
 * open functions builds the object and install() then binds; on sway the actions arrive through a
 * watched event connection and end in take(). The release of the hold key can be told twice on
 * sway, by the binding and by an optional keyboard grab, and holdDown_ and releaseTold_ make the
 * two count as one. The recording keys depend on the hold key's place and state, so refresh()
 * follows each change of either.
 */
#include "app/keys/CompositorKeys.h"

#include <algorithm>

#include "app/base/Log.h"
#include "app/base/WorkingKeys.h"
#include "app/keys/PushToTalk.h"
#include "app/model/Settings.h"
#include "platform/desktop/wayland/HoldKeyGrab.h"
#include "platform/desktop/wayland/HyprlandKeyBindings.h"
#include "platform/desktop/wayland/HyprlandSocket.h"
#include "platform/desktop/wayland/Keymap.h"
#include "platform/desktop/wayland/SwayBindingEvents.h"
#include "platform/desktop/wayland/SwayIpc.h"
#include "platform/desktop/wayland/SwayKeyBindings.h"

namespace quindle::app {

namespace wl = platform::desktop::wayland;
namespace flags = platform::desktop::x11::KeyFlags;

namespace {

wl::HoldKeyPlace placeOf(HoldKey key) {
  switch (key) {
    case HoldKey::fn:
      return wl::HoldKeyPlace::rightCtrl;
    case HoldKey::rightOption:
      return wl::HoldKeyPlace::rightAlt;
    case HoldKey::off:
      break;
  }
  return wl::HoldKeyPlace::none;
}

// The hold-key logic's code and flag of the hold key (as the X11 key tap reports it).
std::pair<int, std::uint64_t> holdKeyEvent(wl::HoldKeyPlace place) {
  // Right Ctrl is reported as the fn key. Without a hold key the fn pair comes out too; take()
  // asks for the pair before it looks at the action.
  return place == wl::HoldKeyPlace::rightAlt ? std::pair{PushToTalk::rightOptionCode, flags::option}
                                             : std::pair{PushToTalk::fnCode, flags::fn};
}

// The keysyms of the hold key's keys, and the xkb names of the modifiers they set.
std::vector<std::uint32_t> holdKeysyms(wl::HoldKeyPlace place) {
  switch (place) {
    case wl::HoldKeyPlace::rightCtrl:
      return {0xffe4};  // Control_R
    case wl::HoldKeyPlace::rightAlt:
      // Right Alt is a plain Alt on some layouts and AltGr on others, hence both keysyms here and
      // both modifiers below.
      return {0xffea, 0xfe03};  // Alt_R, ISO_Level3_Shift
    case wl::HoldKeyPlace::none:
      break;
  }
  return {};
}

std::vector<std::string> holdModifierNames(wl::HoldKeyPlace place) {
  switch (place) {
    case wl::HoldKeyPlace::rightCtrl:
      return {"Control"};
    case wl::HoldKeyPlace::rightAlt:
      return {"Mod1", "Mod5"};
    case wl::HoldKeyPlace::none:
      break;
  }
  return {};
}

}  // namespace

// The command connection and the event subscription are required: if either fails, the result is
// null and `why` tells the reason. The keeper and the grab are extras whose failure is only
// logged.
std::unique_ptr<CompositorKeys> CompositorKeys::open(Scheduler& scheduler, Settings& settings,
                                                     const std::string& swaySocket, const wl::Keymap& layout,
                                                     std::string& why, LogLine log, const std::string& keeper,
                                                     const std::string& waylandDisplay) {
  std::unique_ptr<CompositorKeys> keys(new CompositorKeys(scheduler, settings, "sway", std::move(log)));
  keys->ipc_ = wl::SwayIpc::connect(swaySocket, why);
  if (!keys->ipc_) return nullptr;
  keys->events_ = wl::SwayBindingEvents::subscribe(swaySocket, why);
  if (!keys->events_) return nullptr;
  // The bindings refer to the connection, and to the keeper if there is one, so they must be
  // destroyed before both.
  auto bindings = std::make_unique<wl::SwayKeyBindings>(*keys->ipc_);
  if (!keeper.empty()) {
    std::string keeperWhy;
    keys->keeper_ = wl::SwayBindingKeeper::spawn(keeper, swaySocket, keeperWhy);
    if (keys->keeper_) {
      bindings->keepWith(keys->keeper_.get());
    } else {
      keys->log_("keys: " + keeperWhy + "; should the application die, its keys stay bound until it runs again");
    }
  }
  keys->bindings_ = std::move(bindings);
  keys->hotKeys_ = wl::hotKeyBindings(layout);
  if (!waylandDisplay.empty()) keys->openGrab(waylandDisplay, layout);
  return keys;
}

void CompositorKeys::openGrab(const std::string& display, const wl::Keymap& layout) {
  std::string why;
  grab_ = wl::HoldKeyGrab::open(display, layout, why);
  if (!grab_) {
    log_("keys: no keyboard grab on sway (" + why +
         "); after a chord the recording ends at the next press of the hold key, Esc or the hot key");
    return;
  }
  grab_->onReleased = [this] {
    // Set before holdReleased(), so that take() recognises the binding's own report of this
    // release, which is still to come, and does not end a later hold with it.
    releaseTold_ = true;
    holdReleased();
  };
  grab_->onRefused = [this](const std::string& refusal) {
    // The grab is requested anew at each press of the hold key, so a standing refusal would
    // otherwise fill the log.
    if (grabRefusalLogged_) return;
    grabRefusalLogged_ = true;
    log_("keys: sway refused the keyboard grab (" + refusal +
         "); after a chord the recording ends at the next press of the hold key, Esc or the hot key");
  };
  grabWatch_ = scheduler_.watchReadable(grab_->fd(), [this] {
    if (grab_->dispatch()) return;
    scheduler_.cancel(grabWatch_);
    // Zero also tells take() not to start the grab again: without the watch nobody would read its
    // events.
    grabWatch_ = 0;
  });
}

// Sets up neither an event connection nor a keeper or grab, so install() watches nothing on
// Hyprland.
std::unique_ptr<CompositorKeys> CompositorKeys::openHyprland(Scheduler& scheduler, Settings& settings,
                                                             const std::string& socket, const wl::Keymap& layout,
                                                             KeyCommand keyCommand, std::string& why, LogLine log) {
  // Hyprland's answer to "j/binds" tells it is there before anything is bound.
  if (!wl::hyprlandRequest(socket, "j/binds", std::chrono::milliseconds(2000), why)) return nullptr;
  std::unique_ptr<CompositorKeys> keys(new CompositorKeys(scheduler, settings, "Hyprland", std::move(log)));
  keys->bindings_ = std::make_unique<wl::HyprlandKeyBindings>(socket, std::move(keyCommand));
  keys->hotKeys_ = wl::hotKeyBindings(layout);
  return keys;
}

CompositorKeys::CompositorKeys(Scheduler& scheduler, Settings& settings, std::string compositor, LogLine log)
    : scheduler_(scheduler), settings_(settings), compositor_(std::move(compositor)), log_(std::move(log)) {
  if (!log_) log_ = [](std::string_view line) { Log::app(line); };
}

CompositorKeys::~CompositorKeys() {
  // The watches go first, as their callbacks use this object, the event connection and the grab.
  scheduler_.cancel(watch_);
  scheduler_.cancel(grabWatch_);
  grab_.reset();
  // The bindings go with their owner (SwayKeyBindings' destructor), before the connection.
  bindings_.reset();
}

void CompositorKeys::bind(const std::vector<wl::CompositorBinding>& bindings) {
  // A refused binding is logged and the others stay; reportBound() later tells which ones are
  // held.
  for (const auto& refusal : bindings_->add(bindings)) {
    log_("keys: " + refusal.keys + " could not be bound: " + refusal.why);
  }
}

void CompositorKeys::bindHoldKey() {
  const wl::HoldKeyPlace place = placeOf(settings_.holdKey.get());
  // A setting change that leads to the same key keeps its bindings and the state of a running
  // hold.
  if (place == holdPlace_ && !holdBindings_.empty()) return;
  bindings_->remove(holdBindings_);
  holdPlace_ = place;
  // The state belonged to the old key, so the new one starts as not held.
  holdDown_ = false;
  holdBindings_ = wl::holdKeyBindings(place);
  bind(holdBindings_);
}

void CompositorKeys::install() {
  if (installed_) return;
  installed_ = true;
  // Empties the list so that bindHoldKey() cannot take its early return and binds in any case.
  holdBindings_.clear();
  holdPlace_ = wl::HoldKeyPlace::none;
  bindHoldKey();
  bind(hotKeys_);
  // The order matters: refresh() builds the recording keys from the place that bindHoldKey() has
  // just set, and the report comes once both are done.
  holdKeySetting_ = settings_.holdKey.observe([this](const HoldKey&) {
    bindHoldKey();
    refresh();
    reportBound();
  });
  if (events_) watch_ = scheduler_.watchReadable(events_->fd(), [this] { readEvents(); });
  log_("hold key + hot keys bound on " + compositor_ + " (" + std::string(rawValue(settings_.holdKey.get())) + ")");
  reportBound();
}

void CompositorKeys::followLayout(const wl::Keymap& layout) {
  auto hotKeys = wl::hotKeyBindings(layout);
  if (hotKeys == hotKeys_) return;
  // Must run while hotKeys_ still holds the old chords. Before install() nothing is bound, and the
  // new list is just kept for it.
  if (installed_) bindings_->remove(hotKeys_);
  hotKeys_ = std::move(hotKeys);
  if (!installed_) return;
  bind(hotKeys_);
  std::string chords;
  for (const auto& b : hotKeys_) chords += (chords.empty() ? "" : ", ") + b.keys;
  log_("keys: the keyboard layout changed; hot keys bound on " + compositor_ + " as " + chords);
  reportBound();
}

void CompositorKeys::reportBound() {
  if (!onBound) return;
  // Goes by what the bindings object holds, not by what was asked for, so refused chords are left
  // out.
  const auto held = bound();
  const auto has = [&held](const wl::CompositorBinding& b) {
    return std::find(held.begin(), held.end(), b) != held.end();
  };
  // The hold key counts as bound only with all its bindings: one refused out of two gives false,
  // and so does an empty list.
  bool holdBound = !holdBindings_.empty();
  for (const auto& b : holdBindings_) holdBound = holdBound && has(b);
  std::vector<std::string> hotKeys;
  for (const auto& b : hotKeys_) {
    if (has(b)) hotKeys.push_back(canonicalChord(b.keys));
  }
  onBound(holdBound, std::move(hotKeys));
}

void CompositorKeys::refresh() {
  if (!bindings_) return;
  std::vector<wl::CompositorBinding> wanted;
  for (const int code : wantedKeys ? wantedKeys() : std::vector<int>{}) {
    for (auto& binding : wl::recordingKeyBindings(code, holdPlace_, holdDown_)) {
      // Several key codes can ask for the same binding; it is bound once.
      if (std::find(wanted.begin(), wanted.end(), binding) == wanted.end()) wanted.push_back(std::move(binding));
    }
  }
  // Only the difference is sent to the compositor. With A and B bound and B and C wanted, A is
  // removed, C is added and B stays bound throughout. Without a wantedKeys function, all of them
  // go.
  std::vector<wl::CompositorBinding> gone;
  for (const auto& b : recordingBindings_) {
    if (std::find(wanted.begin(), wanted.end(), b) == wanted.end()) gone.push_back(b);
  }
  bindings_->remove(gone);
  std::vector<wl::CompositorBinding> added;
  for (const auto& b : wanted) {
    if (std::find(recordingBindings_.begin(), recordingBindings_.end(), b) == recordingBindings_.end()) {
      added.push_back(b);
    }
  }
  bind(added);
  // Keeps refused bindings too, so they are not tried again on every refresh while they stay
  // wanted.
  recordingBindings_ = wanted;
}

std::vector<wl::CompositorBinding> CompositorKeys::bound() const {
  return bindings_ ? bindings_->added() : std::vector<wl::CompositorBinding>{};
}

void CompositorKeys::readEvents() {
  std::string why;
  // A timeout of zero keeps the main loop from waiting; no result means the connection failed,
  // which is different from an empty list.
  const auto actions = events_->read(std::chrono::milliseconds(0), why);
  if (!actions) {
    lost(why);
    return;
  }
  for (const auto& action : *actions) take(action);
}

void CompositorKeys::lost(const std::string& why) {
  if (onBound) onBound(false, {});
  // A closed connection stays readable, so a watch left in place would fire again and again.
  scheduler_.cancel(watch_);
  watch_ = 0;
  log_("keys: sway's IPC went away (" + why + "); hot keys and the hold key are unavailable until the next start");
}

void CompositorKeys::take(const std::string& action) {
  const auto [holdCode, holdFlag] = holdKeyEvent(holdPlace_);
  if (action == wl::kHotKey) {
    if (onHotKey) onHotKey();
  } else if (action == wl::kHoldPress) {
    // sway holds the release binding from now on: a key of another keyboard does not make it let go, so
    // only the release itself counts as its end.
    bindings_->releaseHeld(true);
    holdDown_ = true;
    releaseTold_ = false;
    // Started before the listener hears of the press, so the grab is already requested when other
    // keys follow.
    if (grab_ && grabWatch_ != 0) grab_->start(holdKeysyms(holdPlace_), holdModifierNames(holdPlace_));
    if (onKeyEvent) onKeyEvent({KeyEvent::Type::flagsChanged, holdCode, holdFlag, false});
    // Comes after holdDown_ is set and the listener has run, so the recording keys are chosen for
    // a held key and for the listener's new state.
    refresh();
  } else if (action == wl::kHoldRelease) {
    if (grab_) grab_->released();
    if (releaseTold_) {
      // The grab saw this release first and ended the hold; sway has let go of the binding now.
      releaseTold_ = false;
      bindings_->releaseHeld(false);
      return;
    }
    holdDown_ = true;  // told by the binding itself: the release is due whatever was believed
    holdReleased();
  } else if (const auto code = wl::keyCodeOf(action)) {
    // Carries the hold key's flag while it is down: with right Alt held, a key arrives with
    // flags::option, after the release with 0.
    if (onKeyEvent) onKeyEvent({KeyEvent::Type::keyDown, *code, holdDown_ ? holdFlag : 0, false});
  }
}

void CompositorKeys::holdReleased() {
  bindings_->releaseHeld(false);
  // Lets the second of two reports of one release pass without a second event.
  if (!holdDown_) return;
  const auto [holdCode, holdFlag] = holdKeyEvent(holdPlace_);
  // Cleared before the listener and refresh() run, since both should find the key up; the event's
  // flags of 0 tell the release.
  holdDown_ = false;
  if (onKeyEvent) onKeyEvent({KeyEvent::Type::flagsChanged, holdCode, 0, false});
  refresh();
}

}  // namespace quindle::app
