// The recording rings' ease-out toward the latest level: 0.12 s along an out-cubic curve, restarted from
// wherever it stands when a new level arrives. It is sampled when asked, at the level updates and at a few
// frames after the last one, instead of by a timer of its own at the screen's rate. Plain data.
#pragma once

#include <chrono>

namespace quindle::app {

class LevelEase {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDuration{120};

  explicit LevelEase(double level) : from_(level), to_(level) {}

  // Heads for `level` from where the ease stands at `now`.
  void aim(double level, Clock::time_point now);
  // The level shown at `now`: the target itself once the ease has run its course.
  [[nodiscard]] double at(Clock::time_point now) const;
  // True once the level shown at `now` is the target.
  [[nodiscard]] bool arrived(Clock::time_point now) const;
  [[nodiscard]] double target() const { return to_; }

 private:
  double from_;
  double to_;
  Clock::time_point start_{};
};

}  // namespace quindle::app
