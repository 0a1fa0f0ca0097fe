// The field's band as the controller fills it, and the idle field the user can ask for.
#include "app/AppDelegate.h"
#include "app/Settings.h"
#include "app/Views/Theme.h"

namespace quindle::app {

namespace {
using Kind = AppStatePhase::Kind;
}  // namespace

// Each closure looks the controller up through the weak token and, once it is gone, gives what the band
// shows without a dictation and changes nothing.
HUDBand AppDelegate::fieldBand() {
  std::weak_ptr<Alive> alive = alive_;
  const auto self = [alive]() -> AppDelegate* {
    auto a = alive.lock();
    return a ? a->self : nullptr;
  };
  Settings& settings = ports_.settings;
  HUDBand band;
  band.insertOn = [self, &settings] {
    AppDelegate* c = self();
    return c != nullptr ? settings.autoPaste.get() && !c->f_.pasteHeld : settings.autoPaste.get();
  };
  band.setInsert = [self](bool on) {
    AppDelegate* c = self();
    if (c == nullptr) return;
    if (on) {
      c->f_.pasteHeld = false;
    } else {
      if (c->ports_.hud.tipVisible()) c->ports_.hud.hideTip();
      c->f_.holdTip.dismissed = true;
    }
    c->ports_.settings.autoPaste.set(on);
  };
  band.setEnter = [&settings](bool on) { settings.pressEnter.set(on); };
  band.onCancel = [self] {
    if (AppDelegate* c = self()) c->cancelFromField();
  };
  band.paused = [self] {
    AppDelegate* c = self();
    return c != nullptr && c->f_.pasteHeld;
  };
  band.setPaused = [self](bool on) {
    AppDelegate* c = self();
    if (c == nullptr) return;
    c->f_.pasteHeld = on;
    c->log(on ? "paused in field: this text is only copied" : "pause lifted: this text is pasted");
    c->refreshField();
  };
  band.keysActive = [self] {
    AppDelegate* c = self();
    return c != nullptr && c->phaseIs(Kind::recording);
  };
  band.currentNumber = [self]() -> std::optional<int> {
    AppDelegate* c = self();
    if (c == nullptr || (c->f_.queuedSlots.empty() && c->f_.currentNumber == 1)) return std::nullopt;
    return c->f_.currentNumber;
  };
  return band;
}

void AppDelegate::showIdleField() {
  if (phaseIs(Kind::recording)) {
    showRecordingField();
    return;
  }
  if (phaseIs(Kind::transcribing) || f_.countdownEnd) {
    refreshField();
    return;
  }
  showIdleFieldNow();
}

void AppDelegate::showIdleFieldNow() {
  HUDShow show = dictationField("mic.fill", Theme::dorv(), tr(core::LS("Bereit zum Diktieren")),
                                tr(core::LS("Hier klicken, ⌥⌘. drücken oder fn halten")));
  show.onTap = weakly([](AppDelegate& c) { c.hotKeyPressed(); });
  ports_.hud.show(std::move(show));
}

}  // namespace quindle::app
