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

struct TestDesktop {
  std::string display;  // ":N"
  std::string bus;      // the session bus address

  // The desktop named by QUINDLE_TEST_DISPLAY and QUINDLE_TEST_DBUS; nullopt with `why` filled when
  // they are not set.
  [[nodiscard]] static std::optional<TestDesktop> fromEnvironment(std::string& why);

  // This process's environment with DISPLAY and DBUS_SESSION_BUS_ADDRESS pointing at this desktop.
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

// A test desktop of its own, started with scripts/desktop: for the tests of the script itself.
struct StartedDesktop {
  TestDesktop desktop;
  std::string folder;  // QUINDLE_DESKTOP: give it to stopDesktop
};
[[nodiscard]] std::optional<StartedDesktop> startDesktop(std::string& why);
// Runs "scripts/desktop stop <folder>"; true when it succeeded.
bool stopDesktop(const std::string& folder);

// The live processes carrying "QUINDLE_DESKTOP_MARK=<folder>" in their environment: those the desktop
// of that folder started, and their children. Zombies count as ended.
std::vector<int> markedProcesses(const std::string& folder);

}  // namespace quindle::testsupport

// Skips the test (with the reason) when no test desktop was started; fails instead when fixtures are
// required (CI).
#define QUINDLE_TEST_DESKTOP_OR_SKIP(name)                                                  \
  std::string name##Why;                                                                    \
  const auto name##Found = ::quindle::testsupport::TestDesktop::fromEnvironment(name##Why); \
  if (!name##Found) QUINDLE_FIXTURE_MISSING() << name##Why;                                  \
  const ::quindle::testsupport::TestDesktop& name = *name##Found
