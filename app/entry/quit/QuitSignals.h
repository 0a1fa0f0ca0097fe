// SIGTERM and SIGINT (a logout, `systemctl --user stop`, Ctrl+C) end the event loop like a quit, so that
// the termination runs: the handler only writes a byte that the loop reads. Main thread; one at a time.
#pragma once

#include <functional>

#include "app/base/Scheduler.h"

namespace quindle::app {

class QuitSignals {
 public:
  // `quit` runs on the loop for each signal.
  QuitSignals(Scheduler& scheduler, std::function<void()> quit);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  Scheduler& scheduler_;
  std::function<void()> quit_;
  Scheduler::TaskId watch_ = 0;
};

}  // namespace quindle::app
