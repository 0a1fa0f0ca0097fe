// A private tmux server (its socket in a folder of its own) and xterm windows on the test desktop, for
// the tests of the terminal targets.
#pragma once

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/targets/desktop/AppWindows.h"
#include "platform/foundation/process/ChildProcess.h"
#include "platform/foundation/process/RunCommand.h"
#include "tests/desktop/support/Effect.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/TempFolder.h"

namespace quindle::testsupport {

// Points this process's tmux commands (and every program it starts) at a server of its own.
class PrivateTmux {
 public:
  PrivateTmux() {
    ::setenv("TMUX_TMPDIR", folder_.path().c_str(), 1);
    // A test started inside tmux must not reach the developer's server.
    ::unsetenv("TMUX");
  }
  ~PrivateTmux() {
    (void)tmux({"kill-server"});
    ::unsetenv("TMUX_TMPDIR");
  }
  PrivateTmux(const PrivateTmux&) = delete;
  PrivateTmux& operator=(const PrivateTmux&) = delete;

  // The test's own commands wait as long as a starved machine needs: a pane's tty asked of a server started
  // a moment before took more than the product's two seconds beside a loaded run's other tests.
  static std::optional<std::string> tmux(std::vector<std::string> args) {
    platform::process::RunLimits limits;
    limits.time = std::chrono::seconds(30);
    return platform::process::runCommand({"tmux", std::move(args)}, limits);
  }
  // The tty of the active pane of `target` ("alpha").
  static std::string tty(const std::string& target) {
    return tmux({"display", "-p", "-t", target, "#{pane_tty}"}).value_or("");
  }

 private:
  testing::TempFolder folder_{"quindle_tmux"};
};

// An xterm on the test desktop running `command`, with its window found.
class Xterm {
 public:
  static std::unique_ptr<Xterm> start(const TestDesktop& desktop, const app::X11Connection& display,
                                      const std::vector<std::string>& command, const std::string& title) {
    const std::string program = findProgram("xterm");
    if (program.empty()) return nullptr;
    std::vector<std::string> args = {"-T", title, "-geometry", "80x20"};
    if (!command.empty()) {
      args.emplace_back("-e");
      args.insert(args.end(), command.begin(), command.end());
    }
    platform::process::SpawnOptions options;
    options.pipeStdin = false;
    options.pipeStdout = false;
    options.environment = desktop.environment();
    std::unique_ptr<Xterm> xterm(new Xterm(platform::process::ChildProcess::spawn(program, args, options)));
    const bool mapped = waitForEffect("a window of xterm " + std::to_string(xterm->pid()), [&] {
      const auto windows = app::AppWindows::list(display, xterm->pid());
      if (windows.empty()) return Look{false, "none listed"};
      xterm->window_ = windows.front().window;
      return Look{true, {}};
    });
    if (!mapped) return nullptr;
    return xterm;
  }

  [[nodiscard]] int pid() const { return child_.pid(); }
  [[nodiscard]] app::WindowId window() const { return window_; }
  // Makes the window the active one, asking again while the window manager has not, and waits until it is.
  [[nodiscard]] Awaited activate(const TestDesktop& desktop) const {
    const std::string id = std::to_string(window_);
    return actUntil(
        "xterm's window " + id + " to be the active window",
        [&] {
          return runOn(desktop, {"xdotool", "windowactivate", id}).status == 0;
        },
        [&] {
          std::string active = runOn(desktop, {"xdotool", "getactivewindow"}).out;
          while (!active.empty() && (active.back() == '\n' || active.back() == ' ')) active.pop_back();
          return Look{active == id, active.empty() ? "no active window" : "window " + active + " active"};
        });
  }
  void end() {
    child_.signal(SIGKILL);
    (void)child_.wait();
  }

 private:
  explicit Xterm(platform::process::ChildProcess child) : child_(std::move(child)) {}
  platform::process::ChildProcess child_;
  app::WindowId window_ = 0;
};

}  // namespace quindle::testsupport
