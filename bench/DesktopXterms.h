// xterms on the test desktop (QUINDLE_TEST_DISPLAY, started by scripts/desktop) for the benchmarks that
// read windows: started on that display whatever this process's DISPLAY says, and awaited until the
// window manager lists their window.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/targets/desktop/AppWindows.h"
#include "platform/foundation/process/ChildProcess.h"

extern char** environ;

namespace quindle::app::bench {

// This process's environment with DISPLAY set to `display`.
inline std::vector<std::string> environmentOn(const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("DISPLAY=")) env.emplace_back(*e);
  }
  env.push_back("DISPLAY=" + display);
  return env;
}

inline platform::process::ChildProcess startXterm(const std::string& xterm, const std::string& display,
                                                  const std::vector<std::string>& args) {
  platform::process::SpawnOptions options;
  options.pipeStdin = false;
  options.pipeStdout = false;
  options.environment = environmentOn(display);
  return platform::process::ChildProcess::spawn(xterm, args, options);
}

// The first titled window of the process, once listed and `ready` (when given) agrees; nothing after 10 s.
inline std::optional<WindowId> awaitWindow(const X11Connection& connection, int pid,
                                           const std::function<bool()>& ready = {}) {
  for (int i = 0; i < 400; ++i) {
    const auto windows = AppWindows::list(connection, pid);
    if (!windows.empty() && (!ready || ready())) return windows.front().window;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return std::nullopt;
}

}  // namespace quindle::app::bench
