// app/base/: what every concern stands on — the log, the main loop's timers (real and virtual), observable
// values, in-process notifications and the key-name table. Uses nothing else of app/; no widgets, no display.
//
// The main loop's timers, as the application models see them: run a task soon, after a delay, or at an
// interval, cancel it, read the loop's clock, and watch a file descriptor for input.
//
// QtScheduler runs tasks on the Qt event loop; VirtualScheduler runs them on a clock that only moves
// when a test moves it. Models take a Scheduler& so that their timing is tested without waiting.
//
// Thread rules: post() may be called from any thread; everything else, and every task, runs on the
// thread that owns the loop (the main thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace quindle::app {

class Scheduler {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = Clock::duration;
  using TimePoint = Clock::time_point;
  using Task = std::function<void()>;
  // Names a scheduled task or fd watch; 0 names nothing (cancelling it does nothing).
  using TaskId = std::uint64_t;

  virtual ~Scheduler() = default;

  // Runs the task on the loop after everything already posted or due. Any thread.
  virtual TaskId post(Task task) = 0;
  // Runs the task once, `delay` from now (a negative delay counts as zero).
  virtual TaskId after(Duration delay, Task task) = 0;
  // Runs the task every `interval` from now on until it is cancelled (also from inside the task).
  // Intervals shorter than a millisecond are taken as one millisecond.
  virtual TaskId every(Duration interval, Task task) = 0;
  // Calls `onReadable` each time the loop finds input waiting on `fd`, until cancelled. The fd stays
  // the caller's: it must stay open while watched and is never closed here.
  virtual TaskId watchReadable(int fd, Task onReadable) = 0;
  // Stops a task or a watch. A task that already ran, an unknown id and 0 are ignored.
  virtual void cancel(TaskId id) = 0;
  // The loop's clock.
  [[nodiscard]] virtual TimePoint now() const = 0;
};

// A duration in seconds with a fraction, as delays are usually given ("6.0 s"), in the clock's ticks.
[[nodiscard]] constexpr Scheduler::Duration seconds(double s) {
  return std::chrono::duration_cast<Scheduler::Duration>(std::chrono::duration<double>(s));
}

}  // namespace quindle::app
