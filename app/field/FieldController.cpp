/*
 * Drives the floating field from show() requests: each one is turned into panel content, sized for
 * the current shape, placed, faded in and given its countdown and automatic hide. The last request
 * is kept, so a change of shape or a redraw simply runs it again. Closures given to the panel and
 * the scheduler reach the controller through a weak token, and a show counter tells a finishing
 * fade-out whether newer content has arrived. Screen coordinates grow upwards, so a place below
 * the field has a smaller y.
 */
#include "app/field/FieldController.h"

#include <utility>

#include "app/field/data/FieldSize.h"
#include "app/field/data/FieldTexts.h"
#include "app/model/Settings.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "platform/foundation/json/Json.h"

namespace quindle::app {
namespace {

// Times are in seconds; the tip's height and gap are in the units of the panel frames.
constexpr double kFadeIn = 0.15;
constexpr double kFadeOut = 0.25;
constexpr double kTipFadeIn = 0.2;
constexpr double kDock = 0.18;
constexpr double kSwitchHide = 4.0;
constexpr double kTipHeight = 92;
constexpr double kTipGap = 2;
constexpr double kCountdownRedraw = 0.2;
constexpr std::string_view kTopLeftKey = "hudTopLeft";

// The tip's origin: left edges aligned, its top 2 pt below the field.
Point tipOrigin(const Rect& field) { return {field.minX(), field.minY() - kTipHeight - kTipGap}; }

}  // namespace

FieldController::FieldController(FieldControllerSeams seams)
    : seams_(std::move(seams)), alive_(std::make_shared<Alive>(Alive{this})) {}

FieldController::~FieldController() {
  // Dropped first, so closures that outlive the controller can no longer lock it.
  alive_.reset();
  seams_.scheduler.cancel(hideWork_);
  seams_.scheduler.cancel(countdownTick_);
}

FieldMode FieldController::currentMode(const Settings& settings) {
  return fieldModeFor(settings.hudMinimized.get(), settings.hudLayout.get());
}

FieldPrefs FieldController::fieldPrefs(const Settings& settings) {
  return {[&settings] { return settings.pressEnter.get(); }, [&settings] { return settings.onlyClaudeCode.get(); }};
}

std::function<void()> FieldController::weakly(void (FieldController::*f)()) {
  return [alive = std::weak_ptr<Alive>(alive_), f] {
    if (const auto a = alive.lock()) (a->controller->*f)();
  };
}

// Copies the band and wraps its two switches so that flipping one also restarts the automatic hide
// and tells the owner.
FieldBand FieldController::wrapped(const FieldBand& band) {
  FieldBand out = band;
  auto wrap = [alive = std::weak_ptr<Alive>(alive_)](std::function<void(bool)> inner) {
    return [alive, inner = std::move(inner)](bool value) {
      // The switch's own action runs before the controller is looked up, so nothing here relies on
      // a controller that the action might have ended.
      if (inner) inner(value);
      const auto a = alive.lock();
      if (!a) return;
      FieldController& controller = *a->controller;
      // Only a field that was due to hide gets the new delay of 4 seconds; one shown without a
      // delay stays up.
      if (controller.hideAfter_) controller.scheduleHide(kSwitchHide);
      if (controller.onSwitchChange) controller.onSwitchChange();
    };
  };
  out.setInsert = wrap(band.setInsert);
  out.setEnter = wrap(band.setEnter);
  return out;
}

void FieldController::show(FieldShow args) {
  // A new number makes the end of any fade-out already running leave the panel alone.
  ++shows_;
  lastShow_ = args;
  seams_.scheduler.cancel(hideWork_);
  hideWork_ = 0;
  // An open tip survives only a show with a countdown, and, by the next check, only in the wide
  // shape.
  if (!args.countdownEnd && tipPanel_ && tipPanel_->isVisible()) tipPanel_->hide();

  const FieldMode mode = currentMode(seams_.settings);
  if (mode != FieldMode::wide && tipPanel_ && tipPanel_->isVisible()) tipPanel_->hide();

  const std::weak_ptr<Alive> alive = alive_;
  FieldContent view;
  view.icon = args.icon;
  view.tint = args.tint;
  view.title = args.title;
  view.subtitle = args.subtitleNow ? std::optional(args.subtitleNow()) : args.subtitle;
  view.big = args.big;
  view.countdownEnd = args.countdownEnd;
  if (args.band) view.band = wrapped(*args.band);
  if (args.onTap) {
    view.onTap = [alive, tap = args.onTap] {
      // Hidden before the tap's action runs: if that action shows new content, its show cancels
      // this fade-out. In the other order the hide would take the new content away.
      if (const auto a = alive.lock()) a->controller->hide();
      tap();
    };
  }
  view.action = args.action;
  view.onClose = weakly(&FieldController::hide);
  view.onOpenApp = onOpenApp;
  view.mode = mode;
  view.onMinimize = weakly(&FieldController::minimize);
  view.onExpand = weakly(&FieldController::expand);
  view.onLayout = [alive](const std::string& layout) {
    if (const auto a = alive.lock()) a->controller->setLayout(layout);
  };
  view.onDrag = [alive](bool ended) {
    if (const auto a = alive.lock()) a->controller->dragged(ended);
  };

  const Size size = fieldPanelSize(mode, FieldSizeFacts::of(args.band ? &*args.band : nullptr));
  if (!panel_) {
    panel_ = seams_.makePanel(FieldPanel::Kind::field);
    // The new panel lets clicks through until its content is set below.
    panel_->setIgnoresMouseEvents(true);
  }
  std::optional<int> remaining;
  if (args.countdownEnd) remaining = remainingSeconds(*args.countdownEnd - seams_.scheduler.now());
  panel_->setField(std::move(view), remaining);
  panel_->setIgnoresMouseEvents(false);
  // The size must be set before position(), which reads it back from the panel's frame to work out
  // the origin.
  panel_->setContentSize(size);
  position();

  // A field that is fading out is not shown, even while its alpha is still high: it fades in anew, which
  // also replaces the fade-out, so the field does not vanish under the new content.
  const bool fadingOut = fadingOut_;
  fadingOut_ = false;
  if (panel_->isVisible() && panel_->alpha() > 0.9 && !fadingOut) {
    panel_->raise();
    if (tipPanel_ && tipPanel_->isVisible()) tipPanel_->setOrigin(tipOrigin(panel_->frame()));
  } else {
    panel_->setAlpha(0);
    panel_->raise();
    panel_->animateAlpha(1, kFadeIn, nullptr);
  }

  // The countdown redraws on its own until the next show or until the field is hidden.
  stopCountdown();
  if (args.countdownEnd) {
    // Redrawn five times a second, so the number shown trails the clock by about 0.2 seconds at
    // most. The end time is copied, and the rest is worked out anew at each tick, so late ticks do
    // not add up.
    countdownTick_ = seams_.scheduler.every(seconds(kCountdownRedraw), [alive, end = *args.countdownEnd] {
      const auto a = alive.lock();
      if (!a || !a->controller->panel_) return;
      a->controller->panel_->setRemaining(remainingSeconds(end - a->controller->seams_.scheduler.now()));
    });
  }
  scheduleHide(args.autoHideAfter);
  tellUp();
}

void FieldController::stopCountdown() {
  seams_.scheduler.cancel(countdownTick_);
  countdownTick_ = 0;
}

// Replaces any pending hide. The delay is remembered even when absent, because the switches and
// the end of a drag consult it to decide whether to start a new one.
void FieldController::scheduleHide(std::optional<double> delay) {
  seams_.scheduler.cancel(hideWork_);
  hideWork_ = 0;
  hideAfter_ = delay;
  if (!delay) return;
  hideWork_ = seams_.scheduler.after(seconds(*delay), weakly(&FieldController::hide));
}

void FieldController::hide() {
  seams_.scheduler.cancel(hideWork_);
  if (tipPanel_ && tipPanel_->isVisible()) tipPanel_->hide();
  hideWork_ = 0;
  if (!panel_ || !panel_->isVisible()) return;
  // A show that comes in during the fade-out keeps its field: the fade's end then leaves the panel up.
  fadingOut_ = true;
  // Told at the start of the fade, once the flag is set, as up() already counts a fading field as
  // down.
  tellUp();
  // The show count is captured by value: if it was 7 and a show raises it to 8 during the fade,
  // the end finds a mismatch and neither hides the panel nor stops the new countdown.
  panel_->animateAlpha(0, kFadeOut, [alive = std::weak_ptr<Alive>(alive_), shows = shows_] {
    const auto a = alive.lock();
    if (!a || a->controller->shows_ != shows || !a->controller->panel_) return;
    a->controller->fadingOut_ = false;
    a->controller->panel_->hide();
    a->controller->stopCountdown();
  });
}

// Needs an existing field panel in the wide shape. An already visible tip gets its new text and
// place without fading in again.
void FieldController::showTip(std::string text) {
  if (!panel_ || currentMode(seams_.settings) != FieldMode::wide) return;
  const Rect field = panel_->frame();
  const double y = field.minY() - kTipHeight;
  const auto screen = panel_->screen();
  // With a field bottom at 150 and a visible area starting at 40, the tip would start at 58 and
  // fits; with a bottom at 120 it would start at 28 and is dropped. Without a known screen the
  // limit is 0.
  const bool room = screen ? y > screen->visibleFrame.minY() : y > 0;
  if (!room) return;
  if (!tipPanel_) {
    tipPanel_ = seams_.makePanel(FieldPanel::Kind::tip);
    tipPanel_->setIgnoresMouseEvents(true);
  }
  tipPanel_->setTip(std::move(text));
  tipPanel_->setIgnoresMouseEvents(true);
  tipPanel_->setContentSize({440, kTipHeight});
  tipPanel_->setOrigin(tipOrigin(field));
  if (tipPanel_->isVisible()) return;
  tipPanel_->setAlpha(0);
  tipPanel_->raise();
  tipPanel_->animateAlpha(1, kTipFadeIn, nullptr);
}

void FieldController::setLayout(const std::string& layout) {
  // The settings are written before the show, which reads the shape from them.
  seams_.settings.hudLayout.set(layout);
  seams_.settings.hudMinimized.set(false);
  seams_.log("field shape: " + layout);
  if (lastShow_) show(*lastShow_);
}

void FieldController::redraw() {
  // A full show: a hidden field comes up again and its automatic hide starts over. Before the
  // first show there is nothing to repeat.
  if (lastShow_) show(*lastShow_);
}

void FieldController::minimize() {
  seams_.settings.hudMinimized.set(true);
  seams_.log("field minimised to a bar");
  if (lastShow_) show(*lastShow_);
}

void FieldController::expand() {
  seams_.settings.hudMinimized.set(false);
  seams_.log("field expanded");
  if (lastShow_) show(*lastShow_);
}

std::optional<Rect> FieldController::frame() const {
  if (!panel_ || !panel_->isVisible() || panel_->alpha() <= 0.5) return std::nullopt;
  return panel_->frame();
}

bool FieldController::up() const { return panel_ && panel_->isVisible() && !fadingOut_; }

void FieldController::tellUp() {
  const bool now = up();
  if (now == toldUp_) return;
  // Stored before the callback, so a show or hide made from inside it compares against the current
  // value.
  toldUp_ = now;
  if (onUpChange) onUpChange(now);
}

std::optional<FieldScreen> FieldController::screenOf(const FieldPanel& panel) const {
  if (auto s = panel.screen()) return s;
  const auto all = seams_.screens();
  if (all.empty()) return std::nullopt;
  return all.front();
}

// A chosen anchor comes first; the narrower shapes always dock, at "t" when none is chosen. Only
// an undocked wide field uses the saved corner, then the top centre. With no screen known, the
// panel stays where it is.
void FieldController::position() {
  const std::string anchor = seams_.settings.hudAnchor.get();
  const FieldMode mode = currentMode(seams_.settings);
  const Size size = panel_->frame().size;
  if (!anchor.empty() || mode != FieldMode::wide) {
    const auto screen = screenOf(*panel_);
    if (!screen) return;
    std::string code = anchor.empty() ? "t" : anchor;
    if (mode == FieldMode::pill) code = FieldPlacement::pillAnchor(code);
    panel_->setOrigin(FieldPlacement::origin(code, size, screen->visibleFrame));
    return;
  }
  const auto screens = seams_.screens();
  if (const auto saved = seams_.defaults.object(kTopLeftKey);
      saved && saved->is_array() && saved->size() == 2 && (*saved)[0].is_number() && (*saved)[1].is_number()) {
    const Point corner{(*saved)[0].get<double>(), (*saved)[1].get<double>()};
    // A corner that yields no origin on the present screens falls through to the top centre.
    if (const auto origin = FieldPlacement::savedCornerOrigin(corner, size.height, screens)) {
      panel_->setOrigin(*origin);
      return;
    }
  }
  if (screens.empty()) return;
  panel_->setOrigin(FieldPlacement::topCentre(size, screens.front().visibleFrame));
}

void FieldController::dragged(bool ended) {
  if (!panel_) return;
  const Point p = seams_.pointer();
  if (!dragMouseStart) {
    dragMouseStart = p;
    dragOriginStart = panel_->frame().origin;
  }
  // Measured from the drag's start, not from the last step, so errors do not add up: a pointer
  // moved from (100, 100) to (130, 90) takes an origin of (400, 800) to (430, 790).
  panel_->setOrigin({dragOriginStart->x + (p.x - dragMouseStart->x), dragOriginStart->y + (p.y - dragMouseStart->y)});
  if (tipPanel_ && tipPanel_->isVisible()) tipPanel_->setOrigin(tipOrigin(panel_->frame()));
  if (ended) {
    snapToNearestAnchor();
    dragMouseStart.reset();
    dragOriginStart.reset();
    if (hideAfter_) scheduleHide(kSwitchHide);
  } else {
    // Movement suspends the automatic hide but leaves its delay remembered, so the end of the drag
    // can restart it.
    seams_.scheduler.cancel(hideWork_);
    hideWork_ = 0;
  }
}

void FieldController::snapToNearestAnchor() {
  const auto screen = screenOf(*panel_);
  if (!screen) return;
  const Rect& visible = screen->visibleFrame;
  const Rect field = panel_->frame();
  const std::string best(FieldPlacement::nearestAnchor(field, visible));
  // The anchor replaces the saved corner, so a later empty anchor does not bring the old corner
  // back.
  seams_.defaults.remove(kTopLeftKey);
  seams_.settings.hudAnchor.set(best);
  panel_->animateOrigin(FieldPlacement::origin(best, field.size, visible), kDock);
  seams_.log("field docked: " + best);
}

// Changes only the stored values; an open panel stays put until position() runs in the next show.
void FieldController::resetPosition(Settings& settings, platform::defaults::SettingsStore& defaults) {
  defaults.remove(kTopLeftKey);
  settings.hudAnchor.set("");
}

}  // namespace quindle::app
