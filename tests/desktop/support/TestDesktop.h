// The test desktop that scripts/desktop starts (a virtual display with a window manager, a session bus
// with the accessibility bus, a tray), as the tests labelled "x11" see it, and the programs they run on
// it. A test never uses the DISPLAY it was started with: only the display the script exported.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Fixtures.h"

namespace quindle::testsupport {

// The variable that tells a test program's child the display its parent holds for it (see fromEnvironment):
// the child uses that desktop without waiting for the parent's lock.
inline constexpr char kDesktopHeldByParent[] = "QUINDLE_TEST_DESKTOP_HELD_BY_PARENT";

struct TestDesktop {
  std::string display;  // ":N"
  std::string bus;      // the session bus address
  // Under the headless sway desktop ("scripts/desktop start sway"): the compositor's socket (a full
  // path) and sway's IPC socket; empty on the X11 desktop.
  std::string wayland;
  std::string swaysock;
  // Under GNOME's or KDE's compositor ("scripts/desktop start gnome|kde"): "GNOME" or "KDE".
  std::string currentDesktop;

  // The desktop named by QUINDLE_TEST_DISPLAY and QUINDLE_TEST_DBUS, or with QUINDLE_TEST_DESKTOP_INDEX=N
  // by QUINDLE_TEST_DISPLAY_N and QUINDLE_TEST_DBUS_N when those are set (scripts/test starts several
  // desktops, and CTest hands each desktop program one that is free); nullopt with `why` filled when they are not
  // set. The process holds the desktop for its life (a lock beside the display's socket), so that two
  // programs given the same desktop take turns.
  [[nodiscard]] static std::optional<TestDesktop> fromEnvironment(std::string& why);

  // This process's environment with DISPLAY and DBUS_SESSION_BUS_ADDRESS pointing at this desktop, and
  // under sway WAYLAND_DISPLAY and SWAYSOCK too (dropped from it on the X11 desktop).
  [[nodiscard]] std::vector<std::string> environment() const;
};

struct ToolResult {
  int status = -1;  // exit status; -1 when it did not exit normally in time
  std::string out;  // standard output
};

// Runs `argv` (argv[0] looked up on PATH) on `desktop` and waits at most `timeout` for it to end.
ToolResult runOn(const TestDesktop& desktop, const std::vector<std::string>& argv,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Puts the desktop's keyboard on `layout` (setxkbmap) for its lifetime, then back on "us".
class ScopedLayout {
 public:
  ScopedLayout(const TestDesktop& desktop, const std::string& layout);
  ~ScopedLayout();
  ScopedLayout(const ScopedLayout&) = delete;
  ScopedLayout& operator=(const ScopedLayout&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  const TestDesktop& desktop_;
  bool ok_ = false;
};

// The full path of `program` found on PATH, or empty.
[[nodiscard]] std::string findProgram(const std::string& program);

// A test desktop of its own, started with scripts/desktop ("x11" or "sway"): for the tests of the script
// itself, and for the tests labelled "wayland", which each start the compositor they drive.
struct StartedDesktop {
  TestDesktop desktop;
  std::string folder;  // QUINDLE_DESKTOP: give it to stopDesktop
};
[[nodiscard]] std::optional<StartedDesktop> startDesktop(std::string& why, const std::string& kind = "x11");
// Runs "scripts/desktop stop <folder>"; true when it succeeded.
bool stopDesktop(const std::string& folder);

// A desktop started for one test and stopped when it goes out of scope.
class OwnDesktop {
 public:
  explicit OwnDesktop(const std::string& kind) { started_ = startDesktop(why_, kind); }
  ~OwnDesktop() {
    if (started_) stopDesktop(started_->folder);
  }
  OwnDesktop(const OwnDesktop&) = delete;
  OwnDesktop& operator=(const OwnDesktop&) = delete;
  [[nodiscard]] explicit operator bool() const { return started_.has_value(); }
  [[nodiscard]] const std::string& why() const { return why_; }
  [[nodiscard]] const TestDesktop& desktop() const { return started_->desktop; }
  [[nodiscard]] const std::string& folder() const { return started_->folder; }

 private:
  std::string why_;
  std::optional<StartedDesktop> started_;
};

// Runs swaymsg against the desktop's sway; its standard output (JSON) in `out`.
ToolResult swaymsg(const TestDesktop& desktop, const std::vector<std::string>& args);

// For a failure message: whether the sway of the desktop in `folder` still answers, and its log's last lines.
std::string swayState(const TestDesktop& desktop, const std::string& folder);

// The live processes carrying "QUINDLE_DESKTOP_MARK=<folder>" in their environment: those the desktop
// of that folder started, and their children. Zombies count as ended.
std::vector<int> markedProcesses(const std::string& folder);

}  // namespace quindle::testsupport

// Skips the test (with the reason) when no test desktop was started; fails instead when fixtures are
// required (CI).
#define QUINDLE_TEST_DESKTOP_OR_SKIP(name)                                                  \
  std::string name##Why;                                                                    \
  const auto name##Found = ::quindle::testsupport::TestDesktop::fromEnvironment(name##Why); \
  if (!name##Found) QUINDLE_FIXTURE_MISSING() << name##Why;                                 \
  const ::quindle::testsupport::TestDesktop& name = *name##Found

// Starts a headless sway desktop of the test's own (scripts/desktop start sway) for the rest of the
// scope; skips when it cannot start (fails instead when fixtures are required).
#define QUINDLE_SWAY_DESKTOP_OR_SKIP(name)                      \
  ::quindle::testsupport::OwnDesktop name##Own("sway");         \
  if (!name##Own) QUINDLE_FIXTURE_MISSING() << name##Own.why(); \
  const ::quindle::testsupport::TestDesktop& name = name##Own.desktop()
