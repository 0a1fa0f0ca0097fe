// Release to text on sway against the same on X11: the real application, its engine helper and the trained test
// checkpoint (QUINDLE_TEST_MODEL, with a sound server) on two desktops of the benchmark's own (scripts/desktop
// start x11, and start sway), each dictating into the fixture application's line edit, an X11 window on the
// one and a native Wayland window (the application itself on XWayland) on the other. Right Ctrl held while the
// held-out recording with the most words plays into the application's input, then let go (XTest on X11, a
// keyboard of the seat on sway); the time from letting go to the fixture's report of the text. The two roads
// take turns, 20 dictations each, so that the machine's load weighs on both alike.
//
// BM_SwayAgainstX11 counters (milliseconds), per road (x11_…, sway_…): total_median/_p95, engine_median (the
// helper's own time), overhead_median/_p95/_worst (total less the engine's time), and the medians of the
// overhead's parts (stop, wire, deliver, arrive; see DictationTimeline.h). sway_minus_x11: the median of the
// paired differences of the overhead (each sway dictation against the X11 one before it), against the budget
// of 20 ms. missed: dictations whose text did not arrive; left out of the figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/DictationTimeline.h"
#include "platform/desktop/wayland/VirtualKeyboard.h"
#include "platform/desktop/wayland/WaylandConnection.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/DictatingApp.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/SwayTree.h"
#include "tests/desktop/support/WaylandClient.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace quindle;
using namespace std::chrono_literals;
using bench::Parts;
using bench::Wall;
namespace wl = platform::desktop::wayland;

constexpr int kDictations = 20;
constexpr double kBudgetMs = 20;
// The fixture ends itself after this long; a run of dictations on a busy machine takes many minutes.
constexpr double kFixtureSeconds = 3600;

constexpr std::uint32_t kKeysymA = 0x0061;
constexpr std::uint32_t kKeysymBackSpace = 0xff08;

// One desktop of the benchmark's own with the application dictating into the fixture's line edit there.
class Road {
 public:
  Road(const std::string& kind, const std::filesystem::path& folder) : kind_(kind), own_(kind) {
    if (!own_) {
      why_ = "the " + kind + " desktop did not start: " + own_.why();
      return;
    }
    rig_ = std::make_unique<testsupport::DictatingApp>(own_.desktop(), folder);
    if (!rig_->missing().empty()) {
      why_ = rig_->missing();
      return;
    }
    try {
      why_ = kind == "sway" ? startOnSway() : startOnX11();
    } catch (const std::exception& error) {
      why_ = error.what();
    }
  }

  // Empty when the road is ready; else why not.
  [[nodiscard]] const std::string& why() const { return why_; }

  // One dictation: the parts, or nullopt when its text did not arrive (the focus given back then).
  std::optional<Parts> dictate() {
    const testsupport::AppHome& home = rig_->home;
    const std::size_t from = bench::logLines(home.logFile()).size();
    const std::size_t started = home.countPrefix("recording STARTED");
    const std::size_t pasted = home.countPrefix("result auto-pasted");
    hold(true);
    if (!home.waitForPrefix("recording STARTED", started + 1)) {
      hold(false);
      return std::nullopt;
    }
    (void)rig_->play();
    const Wall::time_point released = Wall::now();
    hold(false);
    // The line edit was emptied after the text before: the first text it reports is this dictation's.
    const auto until = Wall::now() + 120s;
    while (fixture_->text("line").value_or("").empty() && Wall::now() < until) std::this_thread::sleep_for(1ms);
    const Wall::time_point seen = Wall::now();
    const bool arrived = !fixture_->text("line").value_or("").empty();
    if (!arrived || !home.waitForPrefix("result auto-pasted", pasted + 1, 10s)) {
      (void)fixture_->activate();
      clearLine();
      return std::nullopt;
    }
    const Parts parts = bench::partsOf(bench::logLines(home.logFile(), from), released, seen);
    clearLine();
    return parts;
  }

 private:
  std::string startOnX11() {
    testsupport::FixtureProcess::Options options("Fixture", "quindle-fixture");
    options.quitAfter = kFixtureSeconds;
    fixture_ = testsupport::FixtureProcess::start(own_.desktop(), options);
    return rig_->start([&] { return fixture_->activate(); });
  }

  std::string startOnSway() {
    const testsupport::TestDesktop& desktop = own_.desktop();
    testsupport::FixtureProcess::Options options("Fixture", "quindle-fixture-wayland");
    options.wayland = true;
    options.quitAfter = kFixtureSeconds;
    fixture_ = testsupport::FixtureProcess::start(desktop, options);
    // sway focuses the main window when it maps it: the user goes back to the fixture once it is there.
    const std::string started = rig_->start([&] {
      const auto until = std::chrono::steady_clock::now() + 20s;
      auto mapped = [&] {
        const auto views = testsupport::swayViews(desktop);
        return std::any_of(views.begin(), views.end(), [](const auto& v) { return v.x11Class == "Quindle"; });
      };
      while (!mapped() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
      return fixture_->activate();
    });
    if (!started.empty()) return started;
    if (!rig_->home.waitFor("hold key + hot keys bound on sway (fn)"))
      return "no bindings on sway\n" + rig_->home.tail();
    // The user's keyboard, once the application is there, as the dictation tests hold it.
    std::string why;
    connection_ = testsupport::connectTo(desktop, why);
    if (!connection_) return "no connection to sway: " + why;
    keyboard_ = wl::VirtualKeyboard::create(*connection_, {"us", "", "", ""}, why);
    if (!keyboard_) return "no keyboard on sway: " + why;
    return {};
  }

  void hold(bool down) {
    if (keyboard_) {
      std::string why;
      (void)(down ? keyboard_->press(wl::kKeysymControlR, why) : keyboard_->release(wl::kKeysymControlR, why));
    } else {
      (void)testsupport::xdotool(own_.desktop(), {down ? "keydown" : "keyup", testsupport::kRightCtrl});
    }
  }

  // Empties the line edit for the next text, and waits until it reports so.
  void clearLine() {
    if (keyboard_) {
      std::string why;
      (void)keyboard_->type({kKeysymA, true, false}, why);
      (void)keyboard_->type({kKeysymBackSpace, false, false}, why);
    } else {
      (void)testsupport::xdotool(own_.desktop(), {"key", "ctrl+a", "BackSpace"});
    }
    (void)fixture_->waitForText("line", "");
  }

  std::string kind_;
  testsupport::OwnDesktop own_;
  std::unique_ptr<testsupport::DictatingApp> rig_;
  std::unique_ptr<testsupport::FixtureProcess> fixture_;
  std::unique_ptr<wl::WaylandConnection> connection_;
  std::unique_ptr<wl::VirtualKeyboard> keyboard_;
  std::string why_;
};

void BM_SwayAgainstX11(benchmark::State& state) {
  quindle::testing::TempFolder folder{"bench_wayland_release"};
  Road x11("x11", folder.path() / "x11");
  if (!x11.why().empty()) {
    state.SkipWithError(x11.why().c_str());
    return;
  }
  Road sway("sway", folder.path() / "sway");
  if (!sway.why().empty()) {
    state.SkipWithError(sway.why().c_str());
    return;
  }
  std::vector<Parts> onX11, onSway;
  std::vector<double> differences;
  int missed = 0;
  for (auto _ : state) {
    const auto a = x11.dictate();
    const auto b = sway.dictate();
    if (a) onX11.push_back(*a);
    if (b) onSway.push_back(*b);
    if (a && b) differences.push_back(b->overhead() - a->overhead());
    missed += (a ? 0 : 1) + (b ? 0 : 1);
  }
  bench::report(state, onX11, "x11");
  bench::report(state, onSway, "sway");
  state.counters["sway_minus_x11"] = bench::quantile(differences, 0.5);
  state.counters["budget"] = kBudgetMs;
  state.counters["missed"] = missed;
}
BENCHMARK(BM_SwayAgainstX11)->Iterations(kDictations)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
