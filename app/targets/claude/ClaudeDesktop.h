// The Claude desktop app as the targets meet it: whether it is installed and running, which Claude Code
// session it shows in front, waiting until a session has come to the front, and opening a session
// through the app's deep link. The session in front is read from the front window's title first (a
// known session title with a Claude suffix), else by the bounded walk over the window's accessible
// elements on a thread of its own (ClaudeWindowWalk), else taken from the session files.
//
// Thread rules: the main thread; completions run on the main loop, exactly once, unless this object is
// destroyed first (then never).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/base/Scheduler.h"
#include "app/targets/claude/ClaudeSessions.h"
#include "app/targets/claude/ClaudeWindowWalk.h"
#include "app/targets/common/CommandRunner.h"

namespace quindle::app {

class ClaudeDesktop {
 public:
  using Session = ClaudeSessions::Session;
  using Titles = std::set<std::string, std::less<>>;

  // The window class its windows are assumed to carry (the app is not packaged for this desktop).
  static constexpr std::string_view kWindowClass = "Claude";
  static constexpr std::string_view kScheme = "claude";
  static constexpr auto kPollWhileAway = std::chrono::milliseconds(250);
  static constexpr auto kPollWhileOther = std::chrono::milliseconds(300);

  // What the desktop tells about the app; the defaults of production come from the display and the
  // accessibility bus (ClaudeDesktopPorts.h).
  struct Ports {
    // The process of the running app, or nothing.
    std::function<std::optional<int>()> runningPid;
    // The app's process when it owns the active window, else nothing.
    std::function<std::optional<int>()> frontPid;
    // The title of the app's focused window, or nothing. Main thread.
    std::function<std::optional<std::string>(int pid)> windowTitle;
    // The walk over the app's front window. Runs on a thread of its own.
    std::function<ClaudeWindowWalk::Result(int pid, const Titles& titles)> readWindow;
    std::function<void(std::string_view)> log;
  };

  ClaudeDesktop(Scheduler& scheduler, CommandRunner& runner, ClaudeSessions& sessions, Ports ports);
  ~ClaudeDesktop();
  ClaudeDesktop(const ClaudeDesktop&) = delete;
  ClaudeDesktop& operator=(const ClaudeDesktop&) = delete;

  [[nodiscard]] static bool isClaudeWindowClass(std::string_view instance, std::string_view className);
  // True when a desktop entry handles x-scheme-handler/claude.
  [[nodiscard]] static bool isInstalled();
  // "claude://code/continue?session=<id, percent-encoded>".
  [[nodiscard]] static std::string deepLink(std::string_view sessionID);

  [[nodiscard]] std::optional<int> pid() const { return ports_.runningPid(); }
  // Hands the deep link to the desktop's opener; nothing is reported.
  void open(const Session& session);
  void sessionInFront(int pid, std::function<void(std::optional<Session>)> done);
  // True once the session is shown in front; false when `timeout` has passed first.
  void waitUntilInFront(Session session, Scheduler::Duration timeout, std::function<void(bool)> done);

 private:
  void decide(const std::vector<Session>& sessions, const ClaudeWindowWalk::Result& read,
              const std::function<void(std::optional<Session>)>& done);
  struct Wait;
  void waitStep(const std::shared_ptr<Wait>& wait);

  Scheduler& scheduler_;
  CommandRunner& runner_;
  ClaudeSessions& sessions_;
  Ports ports_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quindle::app
