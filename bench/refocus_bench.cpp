// Bringing a captured place back on the test desktop (QUINDLE_TEST_DISPLAY and QUINDLE_TEST_DBUS, started
// by scripts/desktop), with the fixture application A captured and the fixture B active:
//
// BM_BringToFront: DesktopRefocus's bringToFront for A, from the call to its answer that A is in front
// with its focus in a text field, without the fixed waits (the front is polled every millisecond, no
// settle time); in turns with a bare _NET_ACTIVE_WINDOW request for A's window timed until the window
// manager names it active, 30 of each, B activated again before each. The ratio of the medians says what
// the bringing back costs beyond the window manager's own activation.
#include "app/base/VirtualScheduler.h"
#include "app/delivery/DesktopRefocus.h"
#include "app/targets/desktop/ClaudeDesktopPorts.h"
#include "app/targets/desktop/X11Windows.h"
#include "platform/desktop/x11/Ewmh.h"
#include "platform/desktop/x11/WindowActivation.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/TestDesktop.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace qa = quindle::app;
namespace x11 = quindle::platform::desktop::x11;
using Clock = std::chrono::steady_clock;
using quindle::testsupport::FixtureProcess;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs the loop in real time until `done`; false after 5 s.
template <class Done>
bool run(qa::VirtualScheduler& loop, Done done) {
  const auto end = Clock::now() + std::chrono::seconds(5);
  auto last = Clock::now();
  while (!done()) {
    const auto now = Clock::now();
    if (now > end) return false;
    loop.advance(now - last);
    last = now;
    loop.pollFds(std::chrono::milliseconds(0));
  }
  return true;
}

void BM_BringToFront(benchmark::State& state) {
  std::string why;
  const auto desktop = quindle::testsupport::TestDesktop::fromEnvironment(why);
  if (!desktop) {
    state.SkipWithError(("needs the test desktop (eval \"$(scripts/desktop start)\"): " + why).c_str());
    return;
  }
  auto display = qa::X11Connection::open(desktop->display, why);
  if (!display) {
    state.SkipWithError(("the test display cannot be used: " + why).c_str());
    return;
  }
  qa::VirtualScheduler loop;
  qa::CommandRunner runner(loop);
  qa::TerminalSessions terminals(runner);
  // No Claude sessions: a folder that is never made.
  qa::ClaudeSessions sessions(std::filesystem::temp_directory_path() / "quindle-refocus-bench-no-sessions");
  qa::ClaudeDesktop claude(loop, runner, sessions, qa::claudeDesktopPorts(*display));
  qa::RefocusTiming fast;
  fast.pollEvery = std::chrono::milliseconds(1);
  fast.settle = {};
  std::vector<std::string> log;
  auto refocus = qa::DesktopRefocus::open(
      loop, desktop->display, desktop->bus, terminals, claude, why,
      [&](std::string_view line) { log.emplace_back(line); }, fast);
  if (!refocus) {
    state.SkipWithError(("the test display cannot be used: " + why).c_str());
    return;
  }
  qa::DeliveryPorts ports;
  refocus->fill(ports);

  const auto a = FixtureProcess::start(*desktop, {"Refocus Bench A", "refocus-bench"});
  const auto b = FixtureProcess::start(*desktop, {"Refocus Bench B", "refocus-bench"});
  if (!a->activate()) {
    state.SkipWithError("the fixture did not become active");
    return;
  }
  std::optional<qa::DictationTarget> target;
  qa::X11Windows windows(*display);
  qa::DictationTarget::capture({windows, terminals, claude, static_cast<int>(::getpid())},
                               [&](std::optional<qa::DictationTarget> t) { target = std::move(t); });
  if (!target || target->pid != a->pid() || !target->window) {
    state.SkipWithError("fixture A was not captured");
    return;
  }
  x11::WindowActivation bare(*display);
  const qa::WindowId windowA = *target->window;

  constexpr int rounds = 30;
  std::vector<double> brought, activated;
  std::string failed;
  for (auto _ : state) {
    for (int i = 0; i < rounds + 3 && failed.empty(); ++i) {  // the first three warm up
      if (!b->activate()) failed = "B did not become active";

      auto start = Clock::now();
      std::optional<bool> answer;
      ports.bringToFront(*target, [&](bool ok) { answer = ok; });
      if (failed.empty() && !run(loop, [&] { return answer.has_value(); })) failed = "bringToFront did not answer";
      const double bring = millis(Clock::now() - start);
      if (failed.empty() && answer != true) failed = "bringToFront answered false";
      if (failed.empty() && x11::activeWindow(*display) != windowA) failed = "A is not active after bringToFront";

      if (failed.empty() && !b->activate()) failed = "B did not become active";
      start = Clock::now();
      (void)bare.activate(windowA);
      while (failed.empty() && x11::activeWindow(*display) != windowA) {
        if (Clock::now() - start > std::chrono::seconds(5)) failed = "the bare activation did not arrive";
      }
      const double activate = millis(Clock::now() - start);
      if (i >= 3) {
        brought.push_back(bring);
        activated.push_back(activate);
      }
    }
  }
  if (!failed.empty()) {
    std::string lines;
    for (const auto& line : log) lines += " | " + line;
    state.SkipWithError((failed + lines).c_str());
    return;
  }
  state.counters["bring_median_ms"] = median(brought);
  state.counters["bring_max_ms"] = *std::max_element(brought.begin(), brought.end());
  state.counters["activation_median_ms"] = median(activated);
  state.counters["bring_per_activation"] = median(brought) / median(activated);
}
BENCHMARK(BM_BringToFront)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
