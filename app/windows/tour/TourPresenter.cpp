#include "app/windows/tour/TourPresenter.h"

#include "app/base/NotificationBus.h"
#include "app/model/AppState.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/tour/Tour.h"

namespace quindle::app {

TourPresenter::TourPresenter(Tour& tour, NotificationBus& notifications, AppState& dictation, AnchorOf anchorOf,
                             std::function<bool()> mayStartByItself)
    : tour_(tour),
      dictation_(dictation),
      anchorOf_(std::move(anchorOf)),
      mayStartByItself_(std::move(mayStartByItself)) {
  stepWatch_ = tour_.step.observe([this](const std::optional<int>& step) { follow(step); });
  startWatch_ = notifications.observe(tarnWickStartTour, [this](const Notification&) {
    // The user's start replaces one that waits.
    idleWatch_.cancel();
    tour_.start();
  });
}

TourPresenter::~TourPresenter() {
  if (autostart_ != 0) tour_.scheduler().cancel(autostart_);
  closeBubble();
}

void TourPresenter::viewShown() {
  if (shownOnce_) return;
  shownOnce_ = true;
  if (mayStartByItself_ && !mayStartByItself_()) return;
  autostart_ = tour_.scheduler().after(seconds(Tour::kAutostartDelay), [this] {
    autostart_ = 0;
    startWhenIdle();
  });
}

bool TourPresenter::dictating() const {
  const AppState::Phase::Kind kind = dictation_.phase().kind;
  return kind == AppState::Phase::Kind::recording || kind == AppState::Phase::Kind::transcribing;
}

void TourPresenter::startWhenIdle() {
  if (!dictating()) {
    tour_.start();
    return;
  }
  idleWatch_ = dictation_.observePhase([this](const AppState::Phase&) {
    if (dictating()) return;
    idleWatch_.cancel();
    tour_.start();
  });
}

void TourPresenter::closeBubble() {
  if (bubble_ == nullptr) return;
  TourBubble* old = bubble_;
  bubble_ = nullptr;
  // The tour closes this bubble itself: it has moved on or ended already, so the report would change nothing.
  old->onClosed = nullptr;
  old->hide();
  old->deleteLater();
}

void TourPresenter::follow(const std::optional<int>& step) {
  closeBubble();
  if (!step) return;
  QWidget* anchor = anchorOf_ ? anchorOf_(*step) : nullptr;
  if (anchor == nullptr) return;
  auto* bubble = new TourBubble(tour_, *step, anchor->window());
  setWindowAppearance(*bubble, appearanceOf(*anchor));
  const int index = *step;
  bubble->onClosed = [this, bubble, index] {
    // The bubble the tour closes itself has been let go already; the one the user closed is dropped here.
    if (bubble_ == bubble) {
      bubble_ = nullptr;
      bubble->deleteLater();
    }
    tour_.dismissed(index);
  };
  bubble_ = bubble;
  bubble->placeUnder(*anchor);
  bubble->show();
}

}  // namespace quindle::app
