// Release to paste on GNOME: the real application, its engine helper and the trained test checkpoint
// (QUINDLE_TEST_MODEL) on a headless mutter of its own (scripts/desktop start gnome, with a sound server), a
// native Wayland window in front, over 20 dictations of the held-out recording with the most words: the
// portal fake's hold shortcut pressed while the recording plays into the application's input, then let go
// (Deactivated); the time from letting go to the native window's report of the text in its line edit, pasted
// through the portal fake's RemoteDesktop keyboard (which hands the keys on to mutter's own API).
//
// BM_GnomeReleaseToPaste: counters (milliseconds) as bench_dictation_release's BM_ReleaseToPaste on X11, so
// the two compare: total_median/_p95/_worst, engine_median (the helper's own time), overhead (total less the
// engine) at median, 95th percentile and worst, and the overhead's parts at median:
//   stop      letting go → "recording STOPPED" (Deactivated over the bus, the recorder's stop, the trim)
//   wire      "recording STOPPED" → "transcription DONE" less the engine's time
//   deliver   "transcription DONE" → "result auto-pasted" (the clipboard put and read back, the wait for
//             GNOME to take it up, the paste chord through the portal)
//   arrive    "result auto-pasted" → the window's report (the keys through mutter, the paste's read)
// missed: dictations whose text did not arrive; left out of the figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/DictationTimeline.h"
#include "platform/desktop/portal/ChordKeysyms.h"
#include "platform/desktop/portal/MutterRemoteDesktop.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/DictatingApp.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/PortalFake.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TrainedModel.h"

namespace {

using namespace quindle;
using bench::Parts;
using bench::Wall;
namespace portal = platform::desktop::portal;

constexpr int kDictations = 20;
constexpr std::uint32_t kKeysymBackSpace = 0xff08;

// The user empties the line: Ctrl+A, BackSpace.
void emptyLine(portal::MutterRemoteDesktop& user) {
  std::string why;
  (void)(user.key(portal::kKeysymControlL, true, why) && user.key('a', true, why) && user.key('a', false, why) &&
         user.key(portal::kKeysymControlL, false, why) && user.key(kKeysymBackSpace, true, why) &&
         user.key(kKeysymBackSpace, false, why));
}

void BM_GnomeReleaseToPaste(benchmark::State& state) {
  std::string why;
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  if (!model) {
    state.SkipWithError(("needs the trained model: " + why).c_str());
    return;
  }
  testsupport::OwnDesktop own("gnome");
  if (!own) {
    state.SkipWithError(("needs the headless mutter: " + own.why()).c_str());
    return;
  }
  const testsupport::TestDesktop& desktop = own.desktop();
  auto fake = testsupport::PortalFake::start(desktop, R"({"mutter": true})", why);
  auto user = portal::MutterRemoteDesktop::open(desktop.bus, why);
  if (!fake || !user || !user->key(portal::kKeysymControlL, true, why) ||
      !user->key(portal::kKeysymControlL, false, why)) {
    state.SkipWithError(("the portal fake or mutter's keyboard: " + why).c_str());
    return;
  }
  quindle::testing::TempFolder folder{"bench_gnome_release"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) {
    state.SkipWithError(rig.missing().c_str());
    return;
  }
  const std::vector<float>& recording = rig.recording;
  rig.writeDefaults(R"({"tourDone": true})");
  std::unique_ptr<testsupport::FixtureProcess> fixture;
  const std::string started = rig.start([&] {
    // mutter focuses a new window itself: opened once Quindle is up.
    testsupport::FixtureProcess::Options options("GNOME Target", "fixture-gnome-bench");
    options.wayland = true;
    options.quitAfter = 3600;
    fixture = testsupport::FixtureProcess::start(desktop, options);
    return true;
  });
  const testsupport::AppHome& home = rig.home;
  if (!started.empty() || !home.waitForPrefix("paste into Wayland windows through remote-desktop-portal", 1)) {
    state.SkipWithError(("the application did not start on GNOME: " + started + "\n" + home.tail(20)).c_str());
    return;
  }
  std::vector<Parts> runs;
  int n = 0;
  int missed = 0;
  for (auto _ : state) {
    const std::size_t from = bench::logLines(home.logFile()).size();
    const std::size_t pasted = home.countPrefix("result auto-pasted");
    (void)fake->press("hold");
    if (!home.waitForPrefix("recording STARTED", static_cast<std::size_t>(n) + 1)) {
      state.SkipWithError(("no recording\n" + home.tail(20)).c_str());
      return;
    }
    (void)rig.source->play(recording);
    const Wall::time_point released = Wall::now();
    (void)fake->release("hold");
    // The line edit was emptied after the text before: the first text it reports is this dictation's.
    const auto until = Wall::now() + std::chrono::seconds(120);
    while (fixture->text("line").value_or("").empty() && Wall::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool arrived = !fixture->text("line").value_or("").empty();
    const Wall::time_point seen = Wall::now();
    ++n;
    if (!arrived || !home.waitForPrefix("result auto-pasted", pasted + 1, std::chrono::seconds(10))) {
      ++missed;
      emptyLine(*user);
      continue;
    }
    runs.push_back(bench::partsOf(bench::logLines(home.logFile(), from), released, seen));
    emptyLine(*user);
    (void)fixture->waitForText("line", "");
  }
  bench::report(state, runs);
  state.counters["missed"] = missed;
}
BENCHMARK(BM_GnomeReleaseToPaste)->Iterations(kDictations)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
