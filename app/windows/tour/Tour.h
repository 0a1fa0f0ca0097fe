// app/windows/tour/: the guided tour over the main window's header: its model and step texts, the bubble
// that shows one step under its header element, and what starts it. Uses the models, theme/ and main/.
//
// The tour's model: which step's bubble is shown, and the moves between steps. A move first closes the
// open bubble, opens the next one 0.18 s later and ends 0.3 s after that; a bubble closed during a move
// (the tour closing it itself) does not end the tour. Finishing or skipping sets "tourDone" for good.
// Main thread only; the delays run on the Scheduler and are never cancelled.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/Observable.h"
#include "app/base/Scheduler.h"

namespace quindle::app {

template <class T>
class Preference;

class Tour {
 public:
  struct Step {
    std::string title;
    std::string text;
  };

  struct Services {
    Scheduler& scheduler;
    Preference<bool>& tourDone;
    std::function<void(std::string_view)> log;
  };

  static constexpr double kOpenDelay = 0.18;
  static constexpr double kSettleDelay = 0.3;
  static constexpr double kAutostartDelay = 1.0;

  explicit Tour(Services services);
  Tour(const Tour&) = delete;
  Tour& operator=(const Tour&) = delete;

  // The application's tour: on the Qt event loop, with the shared settings and the application log.
  // Needs the QApplication.
  [[nodiscard]] static Tour& shared();

  // The eleven steps in the interface language of their first use.
  [[nodiscard]] static const std::vector<Step>& steps();
  [[nodiscard]] static int count() { return static_cast<int>(steps().size()); }

  // The step whose bubble is shown; nullopt while none is.
  Observable<std::optional<int>> step;
  [[nodiscard]] bool moving() const { return moving_; }
  [[nodiscard]] Scheduler& scheduler() const { return services_.scheduler; }

  // Logs "tour started" and shows step 0, whatever the tour did before and whether it was done.
  void start();
  void show(int index);
  // The following step, or the end ("tour finished") after the last.
  void next();
  // "Zurück": the step before, when there is one.
  void back();
  // "Überspringen": ends the tour as skipped.
  void skip();
  // The bubble of step `index` was closed (by the user, or by the tour itself while moving).
  void dismissed(int index);

  // Whether the environment keeps the tour from starting by itself: any variable named "TARNWICK_…".
  [[nodiscard]] static bool blockedByEnvironment(char** environment);

 private:
  void end(std::string_view line);

  Services services_;
  bool moving_ = false;
};

}  // namespace quindle::app
