// The paste at the cursor on the test desktop (QUINDLE_TEST_DISPLAY and QUINDLE_TEST_DBUS, started by
// scripts/desktop), from its call to the fixture application's report of the changed text:
//
// BM_PasteToTextChange: DesktopPaste's focus reading on the accessibility bus, the clipboard put and
// read back, and the paste chord, until the fixture's line edit reports the pasted text; in turns with
// a bare XTest key press sent to the same line edit and timed to the same report, 100 of each. The
// ratio of the medians says what the paste costs beyond a key's own way through the desktop.
#include "app/delivery/AutoPaste.h"
#include "app/delivery/DesktopPaste.h"
#include "tests/app/DesktopClipboard.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/TestDesktop.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using quindle::testsupport::FixtureProcess;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs the loop (which serves the clipboard) until the line edit reports `want`; false after 10 s.
bool until(FixtureProcess& app, const std::string& want) {
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (!app.waitForText("line", want, std::chrono::milliseconds(0))) {
    if (Clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

void BM_PasteToTextChange(benchmark::State& state) {
  std::string why;
  const auto desktop = quindle::testsupport::TestDesktop::fromEnvironment(why);
  if (!desktop) {
    state.SkipWithError(("needs the test desktop (eval \"$(scripts/desktop start)\"): " + why).c_str());
    return;
  }
  quindle::testsupport::desktopApp(*desktop);
  auto paste = quindle::app::DesktopPaste::open(desktop->display, desktop->bus, why, [](std::string_view) {});
  Display* keys = XOpenDisplay(desktop->display.c_str());
  if (!paste || keys == nullptr) {
    state.SkipWithError(("the test display cannot be used: " + why).c_str());
    return;
  }
  const auto app = FixtureProcess::start(*desktop, {"Paste Bench", "paste-bench"});
  if (!app->activate()) {
    state.SkipWithError("the fixture did not become active");
    return;
  }
  paste->wakeAccessibility();
  // Qt marks the focus once its window is active: wait for that, outside the measurement.
  std::string focus;
  for (int i = 0; i < 100; ++i) {
    const auto target = paste->focusedTarget();
    focus = target.printed();
    if (target.kind == quindle::app::AutoPaste::Target::Kind::textField) break;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  const KeyCode a = XKeysymToKeycode(keys, 'a');
  constexpr int rounds = 100;
  std::vector<double> pastes, presses;
  std::string text;
  bool ok = true;
  std::string failed;
  for (auto _ : state) {
    for (int i = 0; i < rounds + 5 && ok; ++i) {  // the first five warm up
      auto start = Clock::now();
      const auto target = paste->focusedTarget();
      if (target.kind != quindle::app::AutoPaste::Target::Kind::textField)
        failed = "the focus read as " + target.printed();
      if (failed.empty() && !paste->paste("xy")) failed = "the paste was refused";
      text += "xy";
      if (failed.empty() && !until(*app, text)) {
        failed = "the pasted text did not arrive (the fixture said \"" + app->lines().back() + "\")";
      }
      ok = failed.empty();
      const double pasted = millis(Clock::now() - start);

      start = Clock::now();
      XTestFakeKeyEvent(keys, a, True, CurrentTime);
      XTestFakeKeyEvent(keys, a, False, CurrentTime);
      XFlush(keys);
      text += "a";
      if (ok && !until(*app, text)) failed = "the key did not arrive";
      ok = failed.empty();
      const double pressed = millis(Clock::now() - start);
      if (i >= 5) {
        pastes.push_back(pasted);
        presses.push_back(pressed);
      }
    }
  }
  XCloseDisplay(keys);
  if (!ok) {
    state.SkipWithError((failed + " (focus before: " + focus + ")").c_str());
    return;
  }
  state.counters["paste_median_ms"] = median(pastes);
  state.counters["paste_max_ms"] = *std::max_element(pastes.begin(), pastes.end());
  state.counters["key_median_ms"] = median(presses);
  state.counters["paste_per_key"] = median(pastes) / median(presses);
}
BENCHMARK(BM_PasteToTextChange)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
