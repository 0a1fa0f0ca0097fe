// Where each dictation's text goes: the place in front taken at the recording start (or the fixed Claude
// session, or the cursor), a place picked in the target list for the current or a queued dictation, and
// the away watch, which tells the field once a second whether the user has left the pending place.
#include <string>

#include "app/controller/DictationController.h"
#include "app/model/Settings.h"
#include "app/targets/DictationTarget.h"

namespace quindle::app {

namespace {

using Kind = AppStatePhase::Kind;
using Uuid = platform::uuid::Uuid;
using Place = std::shared_ptr<const DictationTarget>;

constexpr double kAwayIntervalSeconds = 1.0;
// A held text older than this is no longer placed by a pick: the user has moved on.
constexpr double kHeldTextSeconds = 600.0;

const char* const kCursorNow = "wo der Cursor gerade blinkt";
const char* const kCursorThen = "wo der Cursor dann ist";

}  // namespace

void DictationController::takeTarget() {
  ++f_.targetToken;
  f_.currentSlot = Uuid::random();
  f_.currentNumber = f_.queuedSlots.empty() ? 1 : f_.queuedSlots.back().number + 1;
  const int token = f_.targetToken;
  const DeliveryPorts& desk = ports_.delivery;
  if (ports_.settings.targetMode.get() == "cursor") {
    f_.target = nullptr;
    log(std::string("target: ") + kCursorNow);
    return;
  }
  if (const std::optional<std::string> id = ports_.settings.fixedSessionID(); id && desk.sessionTarget) {
    if (std::optional<DictationTarget> fixed = desk.sessionTarget(*id)) {
      f_.target = std::make_shared<const DictationTarget>(std::move(*fixed));
      log("target (fest im Fenster gewählt): " + (f_.target->session ? f_.target->session->title : f_.target->label()));
      return;
    }
  }
  f_.target = nullptr;
  if (!desk.capture) {
    log(std::string("target: ") + kCursorNow);
    return;
  }
  desk.capture(weakly([token](DictationController& self, std::optional<DictationTarget> captured) {
    // A later recording, a pick or "take here" decided since this capture started.
    if (token != self.f_.targetToken) return;
    self.f_.target = captured ? std::make_shared<const DictationTarget>(std::move(*captured)) : nullptr;
    self.log("target: " + (self.f_.target ? self.f_.target->label() : std::string(kCursorNow)));
    if (self.ports_.field.fieldShown()) self.refreshField();
  }));
}

void DictationController::openPicker(const Uuid& slot) {
  Place current;
  std::string header;
  if (slot == f_.currentSlot) {
    current = f_.target;
    header = f_.queuedSlots.empty() && f_.currentNumber == 1
                 ? tr(core::LS("Wohin soll dieser Text?"))
                 : tr(core::LS("Wohin soll Aufnahme %1?", f_.currentNumber));
  } else {
    std::size_t i = 0;
    while (i < f_.queuedSlots.size() && f_.queuedSlots[i].id != slot) ++i;
    // Not queued any more: its text has already been delivered.
    if (i >= f_.queuedSlots.size() || i >= f_.queuedTargets.size()) return;
    current = f_.queuedTargets[i];
    header = tr(core::LS("Wohin soll Aufnahme %1?", f_.queuedSlots[i].number));
  }
  if (!ports_.delivery.openTargetList) {
    log("target list not available on this desktop");
    return;
  }
  f_.pickerSlot = slot;
  const std::optional<Rect> near = ports_.field.fieldShown() ? ports_.field.frame() : std::nullopt;
  ports_.delivery.openTargetList(std::move(header), near, std::move(current),
                                 weakly([slot](DictationController& self, const Place& choice) {
                                   self.f_.pickerSlot.reset();
                                   self.applyTarget(choice, slot);
                                 }),
                                 weakly([](DictationController& self) {
                                   self.f_.pickerSlot.reset();
                                   if (!self.f_.heldForPicker || !self.f_.unplaced) return;
                                   self.f_.heldForPicker = false;
                                   self.log("target list closed without a choice → held text delivered as usual");
                                   const std::string text = self.f_.unplaced->text;
                                   self.deliverResult(text);
                                 }));
}

void DictationController::applyTarget(const Place& choice, const Uuid& slot) {
  const std::string named = choice ? choice->label() : std::string(kCursorThen);
  if (slot == f_.currentSlot) {
    ++f_.targetToken;
    f_.target = choice;
    f_.awayFrom = nullptr;
    log("target picked for the current dictation: " + named);
  } else {
    std::size_t i = 0;
    while (i < f_.queuedSlots.size() && f_.queuedSlots[i].id != slot) ++i;
    if (i >= f_.queuedSlots.size() || i >= f_.queuedTargets.size()) {
      log("target picked, but that dictation is already done");
    } else {
      f_.queuedTargets[i] = choice;
      log("target picked for dictation " + std::to_string(f_.queuedSlots[i].number) + ": " + named);
    }
  }
  if (f_.unplaced && f_.unplaced->slot == slot &&
      ports_.scheduler.now() - f_.unplaced->at < seconds(kHeldTextSeconds)) {
    placeUnplaced(choice);
    return;
  }
  refreshField();
}

void DictationController::startAwayWatch() {
  if (f_.awayTimer != 0) return;
  // The Qt scheduler's timers fire in every event loop, the ones of menus and modal dialogs included.
  f_.awayTimer =
      ports_.scheduler.every(seconds(kAwayIntervalSeconds), weakly([](DictationController& self) { self.awayTick(); }));
}

void DictationController::awayTick() {
  const Settings& settings = ports_.settings;
  std::vector<Place> pending;
  if (settings.targetMode.get() != "cursor" && (settings.autoPaste.get() || f_.sendNow) && pasteKeysUsable()) {
    pending = pendingTargets();
  }
  if (pending.empty()) {
    ports_.scheduler.cancel(f_.awayTimer);
    f_.awayTimer = 0;
    setAway(nullptr);
    return;
  }
  // One chain of checks at a time, and none while a delivery brings its place to the front.
  if (f_.awayChecking || f_.delivering) return;
  if (!ports_.delivery.checkFrontmost) return;
  f_.awayChecking = true;
  checkAway(std::move(pending), 0);
}

void DictationController::checkAway(std::vector<Place> pending, std::size_t i) {
  const Place target = pending[i];
  ports_.delivery.checkFrontmost(*target,
                                 weakly([pending = std::move(pending), i](DictationController& self, bool inFront) {
                                   if (!inFront) {
                                     self.f_.awayChecking = false;
                                     self.setAway(pending[i]);
                                     return;
                                   }
                                   if (i + 1 < pending.size()) {
                                     self.checkAway(pending, i + 1);
                                     return;
                                   }
                                   self.f_.awayChecking = false;
                                   self.setAway(nullptr);
                                 }));
}

void DictationController::setAway(const Place& target) {
  const std::optional<std::string> was = f_.awayFrom ? std::optional<std::string>(f_.awayFrom->label()) : std::nullopt;
  const std::optional<std::string> now = target ? std::optional<std::string>(target->label()) : std::nullopt;
  f_.awayFrom = target;
  if (was == now) return;
  log(target ? "user left the target «" + *now + "» → hint shown" : "user is back at the target (or nothing pending)");
  refreshField();
}

}  // namespace quindle::app
