// Requests to show the window as they arrive on the instance socket. The first of a burst is honoured; the
// rest of the burst (each less than kQuiet after the one before it) is only counted, so that a program that
// floods the socket brings the window to the front once and never again takes the front from the window
// the user writes in while the flood lasts. A count of what was ignored is handed out at most every
// kReportEvery, for one log line in place of one a request. Plain data.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace quindle::app {

class ActivationBurst {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kQuiet{1000};
  static constexpr std::chrono::seconds kReportEvery{10};

  struct Verdict {
    bool show = false;
    // Set when a log line is due: the requests ignored since the last report.
    std::optional<std::uint64_t> ignored;
  };

  [[nodiscard]] Verdict take(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_;
  std::optional<Clock::time_point> reported_;
  std::uint64_t ignored_ = 0;
};

}  // namespace quindle::app
