// Requests to show the window as they arrive on the instance socket. A request that starts a burst is
// honoured, the rest of the burst only counted, so that a program that keeps asking brings the window to the
// front once (twice when it asks at a slow pace: its pace is known from its second request) and never again
// takes the front from the window the user writes in while it goes on asking. A burst is told by its rhythm,
// not by a fixed interval: a request sooner than kBreak times the longest of the last kRhythm gaps between
// requests belongs to the burst, whatever its pace; one after a longer pause, or after kCalm, starts a new one
// (a program that asks less often than every kCalm shows the window each time). A request within kQuiet of the
// one before never starts a burst. A pause is counted in time the process was listening: while its loop was
// held up, requests waited unread, and the one read first afterwards came in the burst's pace, not after a
// pause. A count of what was ignored is handed out at most every kReportEvery, for one log line in place of one
// a request. Plain data.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quindle::app {

class ActivationBurst {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kQuiet{1000};
  static constexpr std::chrono::seconds kCalm{10};
  static constexpr int kBreak = 2;
  static constexpr std::size_t kRhythm = 4;
  static constexpr std::chrono::seconds kReportEvery{10};

  struct Verdict {
    bool show = false;
    // Set when a log line is due: the requests ignored since the last report.
    std::optional<std::uint64_t> ignored;
  };

  // `deaf`: how much of the time since the last request the process could not read requests.
  [[nodiscard]] Verdict take(Clock::time_point now, Clock::duration deaf = Clock::duration::zero());

 private:
  [[nodiscard]] bool startsBurst(Clock::duration gap) const;

  std::optional<Clock::time_point> last_;
  std::optional<Clock::time_point> reported_;
  std::uint64_t ignored_ = 0;
  // The last gaps between requests of the present burst, oldest overwritten first; zero where none is known.
  std::array<Clock::duration, kRhythm> gaps_{};
  std::size_t nextGap_ = 0;
};

}  // namespace quindle::app
