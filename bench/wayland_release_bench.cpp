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
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench/ReleaseRoad.h"
#include "platform/desktop/wayland/VirtualKeyboard.h"
#include "platform/desktop/wayland/WaylandConnection.h"
#include "tests/desktop/support/SwayTree.h"
#include "tests/desktop/support/WaylandClient.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace quindle;
using namespace std::chrono_literals;
namespace wl = platform::desktop::wayland;

constexpr int kDictations = 20;
constexpr double kBudgetMs = 20;

constexpr std::uint32_t kKeysymA = 0x0061;
constexpr std::uint32_t kKeysymBackSpace = 0xff08;

// sway's road: a native Wayland fixture window, Right Ctrl on a keyboard of the seat.
class SwayRoad final : public bench::ReleaseRoad {
 public:
  explicit SwayRoad(const std::filesystem::path& folder) : ReleaseRoad("sway", folder) {
    begin([this] { return start(); });
  }

 private:
  std::string start() {
    testsupport::FixtureProcess::Options options("Fixture", "quindle-fixture-wayland");
    options.wayland = true;
    options.quitAfter = kFixtureSeconds;
    fixture_ = testsupport::FixtureProcess::start(desktop(), options);
    // sway focuses the main window when it maps it: the user goes back to the fixture once it is there.
    const std::string started = rig_->start([this] {
      const auto until = std::chrono::steady_clock::now() + 20s;
      auto mapped = [this] {
        const auto views = testsupport::swayViews(desktop());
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
    connection_ = testsupport::connectTo(desktop(), why);
    if (!connection_) return "no connection to sway: " + why;
    keyboard_ = wl::VirtualKeyboard::create(*connection_, {"us", "", "", ""}, why);
    if (!keyboard_) return "no keyboard on sway: " + why;
    return {};
  }

  void hold(bool down) override {
    std::string why;
    (void)(down ? keyboard_->press(wl::kKeysymControlR, why) : keyboard_->release(wl::kKeysymControlR, why));
  }

  void typeClear() override {
    std::string why;
    (void)keyboard_->type({kKeysymA, true, false}, why);
    (void)keyboard_->type({kKeysymBackSpace, false, false}, why);
  }

  std::unique_ptr<wl::WaylandConnection> connection_;
  std::unique_ptr<wl::VirtualKeyboard> keyboard_;
};

void BM_SwayAgainstX11(benchmark::State& state) {
  quindle::testing::TempFolder folder{"bench_wayland_release"};
  bench::X11Road x11(folder.path() / "x11");
  SwayRoad sway(folder.path() / "sway");
  bench::compareWithX11(state, x11, sway, "sway", kBudgetMs);
}
BENCHMARK(BM_SwayAgainstX11)->Iterations(kDictations)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
