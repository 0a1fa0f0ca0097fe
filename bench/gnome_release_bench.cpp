// Release to text on GNOME against the same on X11: the real application, its engine helper and the trained
// test checkpoint (QUINDLE_TEST_MODEL, with a sound server) on two desktops of the benchmark's own (scripts/desktop
// start x11, and start gnome: a headless mutter), each dictating into the fixture application's line edit, an
// X11 window on the one and a native Wayland window (the application itself on XWayland) on the other. The hold
// key held while the held-out recording with the most words plays into the application's input, then let go:
// Right Ctrl through XTest on X11, the portal fake's hold shortcut (Activated, Deactivated) on GNOME, where the
// text is pasted through the portal fake's RemoteDesktop keyboard (which hands the keys on to mutter's own API).
// The time from letting go to the fixture's report of the text. The two roads take turns, 20 dictations each, so
// that the machine's load weighs on both alike.
//
// BM_GnomeAgainstX11 counters (milliseconds), per road (x11_…, gnome_…): total_median/_p95, engine_median (the
// helper's own time), overhead_median/_p95/_worst (total less the engine's time), and the medians of the
// overhead's parts (see DictationTimeline.h):
//   stop      letting go → "recording STOPPED"
//     key     of which letting go → "hold key released": the rig's key on its way into the application. On
//             X11 a spawned xdotool; on GNOME a spawned dbus-send calling the python portal fake, which
//             emits the shortcut's Deactivated on the bus. Reported apart because the rig's share is in it,
//             and not subtracted: the desktop's own share cannot be told from it here
//   wire      "recording STOPPED" → "transcription DONE" less the engine's time
//   deliver   "transcription DONE" → "result auto-pasted" (on GNOME: the wait for GNOME to take up the
//             clipboard put as the text came, the check that the captured window is still in front, the
//             paste chord through the portal fake, which hands each key on to mutter's API without waiting)
//   arrive    "result auto-pasted" → the window's report
// gnome_minus_x11: the median of the paired differences of the overhead (each GNOME dictation against the X11
// one before it), against the budget of 30 ms. missed: dictations whose text did not arrive; left out.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/ReleaseRoad.h"
#include "platform/desktop/portal/ChordKeysyms.h"
#include "platform/desktop/portal/MutterRemoteDesktop.h"
#include "tests/desktop/support/PortalFake.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace quindle;
namespace portal = platform::desktop::portal;

constexpr int kDictations = 20;
constexpr double kBudgetMs = 30;
constexpr std::uint32_t kKeysymBackSpace = 0xff08;

// GNOME's road: a native Wayland fixture window under a headless mutter, the hold key through the portal
// fake's shortcut, the user's own keys through mutter's remote-desktop API.
class GnomeRoad final : public bench::ReleaseRoad {
 public:
  explicit GnomeRoad(const std::filesystem::path& folder) : ReleaseRoad("gnome", folder) {
    begin([this] { return start(); });
  }

 private:
  std::string start() {
    std::string why;
    fake_ = testsupport::PortalFake::start(desktop(), R"({"mutter": true})", why);
    if (!fake_) return "no portal fake: " + why;
    // The user's keyboard: Control_L first, so that the seat has a keyboard before the first key that counts.
    user_ = portal::MutterRemoteDesktop::open(desktop().bus, why);
    if (!user_ || !user_->key(portal::kKeysymControlL, true, why) || !user_->key(portal::kKeysymControlL, false, why))
      return "no keyboard through mutter's API: " + why;
    rig_->writeDefaults(R"({"tourDone": true})");
    const std::string started = rig_->start([this] {
      // mutter focuses a new window itself: opened once Quindle is up.
      testsupport::FixtureProcess::Options options("GNOME Target", "fixture-gnome-bench");
      options.wayland = true;
      options.quitAfter = kFixtureSeconds;
      fixture_ = testsupport::FixtureProcess::start(desktop(), options);
      return true;
    });
    if (!started.empty()) return started;
    if (!rig_->home.waitForPrefix("paste into Wayland windows through remote-desktop-portal", 1))
      return "no paste into Wayland windows\n" + rig_->home.tail(20);
    return {};
  }

  void hold(bool down) override { (void)(down ? fake_->press("hold") : fake_->release("hold")); }

  void typeClear() override {
    std::string why;
    (void)(user_->key(portal::kKeysymControlL, true, why) && user_->key('a', true, why) &&
           user_->key('a', false, why) && user_->key(portal::kKeysymControlL, false, why) &&
           user_->key(kKeysymBackSpace, true, why) && user_->key(kKeysymBackSpace, false, why));
  }

  // A native window cannot be brought back from here: mutter keeps the fixture in front.
  void refocus() override {}

  std::unique_ptr<testsupport::PortalFake> fake_;
  std::unique_ptr<portal::MutterRemoteDesktop> user_;
};

void BM_GnomeAgainstX11(benchmark::State& state) {
  quindle::testing::TempFolder folder{"bench_gnome_release"};
  bench::X11Road x11(folder.path() / "x11");
  GnomeRoad gnome(folder.path() / "gnome");
  bench::compareWithX11(state, x11, gnome, "gnome", kBudgetMs);
}
BENCHMARK(BM_GnomeAgainstX11)->Iterations(kDictations)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
