// Which Claude Code session the Claude desktop app shows in front, read from its window's accessible
// elements: the window title with a Claude suffix, else a bounded breadth-first walk that looks for
// known session titles in the header band at the top of the window and in selected rows.
//
// Thread rules: blocking (each read may wait for its element's time limit, and a missing window for a
// pause); never on the main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/desktop/atspi/AccessibleTree.h"

namespace quindle::app::ClaudeWindowWalk {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kElementLimit{200};
inline constexpr std::chrono::milliseconds kWindowLimit{500};
inline constexpr std::chrono::milliseconds kSecondLookPause{250};
inline constexpr std::chrono::milliseconds kBudget{800};
inline constexpr std::size_t kMaxElements = 6000;
inline constexpr double kHeaderBand = 72;
inline constexpr int kMarkedDepth = 5;
inline constexpr int kDepthCap = 99;
inline constexpr std::size_t kHeaderTexts = 8;
inline constexpr std::size_t kHeaderTextLength = 59;

// The clock and the pause, so that a test runs the walk on a clock of its own.
struct Timing {
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<void(Clock::duration)> sleep;  // default: the thread sleeps
};

struct Result {
  std::optional<std::string> title;  // a known session title, or nothing when undecided
  std::string note;                  // how it was decided, for the log line
};

[[nodiscard]] Result titleInFront(platform::desktop::atspi::Application& app,
                                  const std::set<std::string, std::less<>>& knownTitles, const Timing& timing = {});

}  // namespace quindle::app::ClaudeWindowWalk
