// What puts the tour on the main window: the bubble of the tour's current step under that step's header
// element (shown exactly while the tour is on that step; closing it is reported to the tour), the start a
// second after the main view first comes on screen unless the tour was done or a "TARNWICK_…" variable is
// set, and the start whenever "tarnWickStartTour" is posted. A start by itself that falls into a dictation
// (recording or converting) waits for its end: the user is busy with something else. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/base/Scheduler.h"
#include "app/base/Subscription.h"
#include "app/windows/tour/TourBubble.h"

namespace quindle::app {

class AppState;
class NotificationBus;
class Tour;

class TourPresenter {
 public:
  // The header element of a step, or nullptr when the view has none (yet).
  using AnchorOf = std::function<QWidget*(int step)>;

  // `mayStartByItself` is asked once, when the view first comes on screen.
  TourPresenter(Tour& tour, NotificationBus& notifications, AppState& dictation, AnchorOf anchorOf,
                std::function<bool()> mayStartByItself);
  ~TourPresenter();
  TourPresenter(const TourPresenter&) = delete;
  TourPresenter& operator=(const TourPresenter&) = delete;

  // The main view is on screen: the first call may schedule the start.
  void viewShown();
  [[nodiscard]] TourBubble* bubble() const { return bubble_; }

 private:
  void follow(const std::optional<int>& step);
  void closeBubble();
  // Starts the tour now, or once the running dictation has ended.
  void startWhenIdle();
  [[nodiscard]] bool dictating() const;

  Tour& tour_;
  AppState& dictation_;
  AnchorOf anchorOf_;
  std::function<bool()> mayStartByItself_;
  bool shownOnce_ = false;
  Scheduler::TaskId autostart_ = 0;
  QPointer<TourBubble> bubble_;
  Subscription stepWatch_;
  Subscription startWatch_;
  Subscription idleWatch_;  // while a start waits for the dictation's end
};

}  // namespace quindle::app
