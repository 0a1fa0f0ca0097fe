// The field's band as the controller fills it, its queue rows, and the idle field the user can ask for.
#include "app/controller/DictationController.h"

#include "app/base/KeyHints.h"
#include "app/model/Settings.h"
#include "app/targets/DictationTarget.h"
#include "app/theme/Theme.h"

namespace quindle::app {

namespace {
using Kind = AppStatePhase::Kind;
}  // namespace

// Each closure looks the controller up through the weak token and, once it is gone, gives what the band
// shows without a dictation and changes nothing.
FieldBand DictationController::fieldBand() {
  // A closure that held a plain this would dangle if the band outlived the controller; the token
  // makes a late call harmless.
  std::weak_ptr<Alive> alive = alive_;
  const auto self = [alive]() -> DictationController* {
    auto a = alive.lock();
    return a ? a->self : nullptr;
  };
  // insertOn and setEnter reach the settings directly, without the token, so the settings object
  // has to live longer than the band.
  Settings& settings = ports_.settings;
  FieldBand band;
  // Two things decide: the stored setting and the hold for this text. With autoPaste on and
  // pasteHeld set the switch shows off, though the setting has not changed.
  band.insertOn = [self, &settings] {
    DictationController* c = self();
    return c != nullptr ? settings.autoPaste.get() && !c->f_.pasteHeld : settings.autoPaste.get();
  };
  band.setInsert = [self](bool on) {
    DictationController* c = self();
    if (c == nullptr) return;
    if (on) {
      // Without lifting the hold, insertOn would go on answering false after the setting was
      // turned on.
      c->f_.pasteHeld = false;
    } else {
      if (c->ports_.field.tipVisible()) c->ports_.field.hideTip();
      c->f_.holdTip.dismissed = true;
    }
    c->ports_.settings.autoPaste.set(on);
  };
  band.setEnter = [&settings](bool on) { settings.pressEnter.set(on); };
  band.onCancel = [self] {
    if (DictationController* c = self()) c->cancelFromField();
  };
  // The target row and the queue rows follow the mode at the moment the field is drawn.
  if (settings.targetMode.get() != "cursor") {
    band.targetLabel = [self]() -> std::optional<std::string> {
      DictationController* c = self();
      if (c == nullptr || !c->f_.target) return std::nullopt;
      return c->f_.target->label();
    };
    band.queue = [self] {
      DictationController* c = self();
      return c != nullptr ? c->queueItems() : std::vector<FieldQueueItem>{};
    };
  }
  // The slot is read at the click, not when the band was built, so the list opens for the
  // dictation that is current by then.
  band.pickTarget = [self] {
    if (DictationController* c = self()) c->openPicker(c->f_.currentSlot);
  };
  band.awayFrom = [self]() -> std::optional<std::string> {
    DictationController* c = self();
    if (c == nullptr || !c->f_.awayFrom) return std::nullopt;
    return c->f_.awayFrom->label();
  };
  band.goBack = [self] {
    DictationController* c = self();
    if (c == nullptr || !c->f_.awayFrom) return;
    // A copy of the shared pointer keeps the place alive through the call, even if awayFrom is
    // cleared meanwhile.
    const auto away = c->f_.awayFrom;
    c->log("hint: back to «" + away->label() + "»");
    if (c->ports_.delivery.returnTo) c->ports_.delivery.returnTo(*away);
  };
  band.takeHere = [self] {
    DictationController* c = self();
    if (c != nullptr && c->f_.awayFrom) c->takeTargetHere();
  };
  band.paused = [self] {
    DictationController* c = self();
    return c != nullptr && c->f_.pasteHeld;
  };
  // Holds back the paste without touching the stored autoPaste: deliverResult sees pasteHeld and
  // takes the copy-only way. The field is redrawn because insertOn and paused both read the flag.
  band.setPaused = [self](bool on) {
    DictationController* c = self();
    if (c == nullptr) return;
    c->f_.pasteHeld = on;
    c->log(on ? "paused in field: this text is only copied" : "pause lifted: this text is pasted");
    c->refreshField();
  };
  band.keysActive = [self] {
    DictationController* c = self();
    return c != nullptr && c->phaseIs(Kind::recording);
  };
  // A lone first dictation carries no number. With number 1 and an empty queue nothing is shown;
  // with number 2 and an empty queue the 2 stays, and with something queued even 1 is shown.
  band.currentNumber = [self]() -> std::optional<int> {
    DictationController* c = self();
    if (c == nullptr || (c->f_.queuedSlots.empty() && c->f_.currentNumber == 1)) return std::nullopt;
    return c->f_.currentNumber;
  };
  return band;
}

// Rows come in the order of queuedSlots, oldest first. queuedTargets runs parallel to it by index,
// since queueAndRecord appends to both together.
std::vector<FieldQueueItem> DictationController::queueItems() {
  std::vector<FieldQueueItem> rows;
  rows.reserve(f_.queuedSlots.size());
  for (std::size_t i = 0; i < f_.queuedSlots.size(); ++i) {
    const QueuedSlot& slot = f_.queuedSlots[i];
    FieldQueueItem row;
    row.number = slot.number;
    // Only the oldest converts; the others wait their turn. "wartet" is shown as it stands.
    row.status = i == 0 ? tr(core::LS("wird umgewandelt")) : "wartet";
    // A dictation may have been queued without a target, so the entry can be null; its row then
    // goes without a label.
    if (i < f_.queuedTargets.size() && f_.queuedTargets[i]) row.label = f_.queuedTargets[i]->label();
    // The id is copied because slot refers into a vector that can change before the click; an
    // index would by then name another dictation.
    row.pick = weakly([id = slot.id](DictationController& c) { c.openPicker(id); });
    rows.push_back(std::move(row));
  }
  return rows;
}

// The current target counts only while its text is still on the way: recording, converting, or
// waiting for a scheduled paste. Targets of queued dictations are not in the list.
std::vector<std::shared_ptr<const DictationTarget>> DictationController::pendingTargets() const {
  if (!f_.target) return {};
  if (phaseIs(Kind::recording) || phaseIs(Kind::transcribing) || f_.pendingPaste != 0) return {f_.target};
  return {};
}

// A dictation under way wins over the idle field, so asking for the field never covers a
// recording, a conversion or a countdown.
void DictationController::showIdleField() {
  if (phaseIs(Kind::recording)) {
    showRecordingField();
    return;
  }
  if (phaseIs(Kind::transcribing) || f_.countdownEnd) {
    refreshField();
    return;
  }
  const Settings& settings = ports_.settings;
  if (settings.targetMode.get() != "cursor" && !settings.fixedSessionID() && ports_.delivery.capture) {
    // The field comes up at once; the label of the place in front follows when the capture answers.
    ports_.delivery.capture(weakly([](DictationController& c, std::optional<DictationTarget> captured) {
      // The answer may come after a recording has begun; it must not replace the target of that
      // dictation.
      if (c.phaseIs(Kind::recording)) return;
      c.f_.target = captured ? std::make_shared<const DictationTarget>(std::move(*captured)) : nullptr;
      // Redrawn only while still on screen, or a late answer would bring back a field the user has
      // closed.
      if (c.ports_.field.fieldShown()) c.showIdleFieldNow();
    }));
  }
  showIdleFieldNow();
}

// Moves the current dictation to the place now in front. It needs a noted awayFrom and a working
// capture, otherwise nothing happens.
void DictationController::takeTargetHere() {
  if (!f_.awayFrom || !ports_.delivery.capture) return;
  ports_.delivery.capture(weakly([away = f_.awayFrom](DictationController& c, std::optional<DictationTarget> captured) {
    // A failed capture leaves the old target and awayFrom as they were, so the user can still go
    // back.
    if (!captured) return;
    ++c.f_.targetToken;
    c.f_.target = std::make_shared<const DictationTarget>(std::move(*captured));
    c.log("hint: target of the current dictation «" + away->label() + "» → «" + c.f_.target->label() + "»");
    // With awayFrom cleared, the band's awayFrom closure answers nothing and goBack has no effect.
    c.f_.awayFrom = nullptr;
    c.refreshField();
  }));
}

void DictationController::showIdleFieldNow() {
  FieldShow show = dictationField("audio-input-microphone", Theme::dorv(), tr(core::LS("Bereit zum Diktieren")),
                                  KeyHints::idleField());
  show.subtitleNow = [] { return KeyHints::idleField(); };
  // A tap takes the same way as the hot key, with all its checks for a busy phase or a model that
  // failed to load.
  show.onTap = weakly([](DictationController& c) { c.hotKeyPressed(); });
  ports_.field.show(std::move(show));
}

}  // namespace quindle::app
