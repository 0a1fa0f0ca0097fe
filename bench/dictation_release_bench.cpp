// Release to paste on recognised speech: the real application, its engine helper and the trained test checkpoint
// (QUINDLE_TEST_MODEL) on the test desktop (QUINDLE_TEST_DISPLAY and QUINDLE_TEST_DBUS, started by
// scripts/desktop, with a sound server), over 20 dictations of the held-out recording with the most words: Right
// Ctrl held while it plays into the application's input, then let go; the time from letting go to the fixture
// application's report of the text in its line edit.
//
// BM_ReleaseToPaste: counters (milliseconds) total_median/_p95/_worst, the engine's own time for the same samples
// in the same run (engine_median: the helper's "engine: helper … took" lines of the dictation, summed), and the
// overhead, total minus the engine's time (overhead_median/_p95/_worst) against its budget of 150 + 100 ms at the
// median and 400 ms at the 95th percentile. The overhead's parts, medians from the log lines' timestamps:
//   stop      letting go → "recording STOPPED" (the key's event, the recorder's stop, the trim)
//   wire      "recording STOPPED" → "transcription DONE" less the engine's time (pieces, wire, result)
//   deliver   "transcription DONE" → "result auto-pasted" (the wait for the keys to be up, refocus, the
//             clipboard put and read back, XTest)
//   arrive    "result auto-pasted" → the fixture's report (the paste's conversion and the line edit)
// The log's timestamps are wall-clock milliseconds, as are the release and the arrival here. missed: dictations
// whose text went elsewhere because another window took the focus on the shared desktop; left out of the figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/DictationTimeline.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/DictatingApp.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TrainedModel.h"

namespace {

using namespace quindle;
using bench::Parts;
using bench::Wall;

constexpr int kDictations = 20;

void BM_ReleaseToPaste(benchmark::State& state) {
  std::string why;
  const auto desktop = testsupport::TestDesktop::fromEnvironment(why);
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  if (!desktop || !model) {
    state.SkipWithError(("needs the test desktop and the trained model: " + why).c_str());
    return;
  }
  quindle::testing::TempFolder folder{"bench_release"};
  testsupport::DictatingApp rig(*desktop, folder.path());
  if (!rig.missing().empty()) {
    state.SkipWithError(rig.missing().c_str());
    return;
  }
  // The held-out recording with the most words, every time: with the helper's seed fixed its text is the same
  // in every run, where a short one may come back empty and end the run without a paste.
  const std::vector<float>& recording = rig.recording;
  // The guided tour would take the focus from the line edit on the first launch.
  rig.writeDefaults(R"({"tourDone": true})");
  // The fixture ends itself after a minute unless told otherwise, and 20 dictations take longer: from the
  // ninth or so on, its window was gone and the focus fell to the application's own window, where the texts were
  // shown instead of pasted. It lives as long as the run may: every dictation's own bounds below, one after another.
  testsupport::FixtureProcess::Options options{"Fixture", "quindle-fixture"};
  options.quitAfter = kDictations * (static_cast<double>(recording.size()) / 16000.0 + 60 + 120 + 10 + 5);
  auto fixture = testsupport::FixtureProcess::start(*desktop, options);
  const std::string started = rig.start([&] { return fixture->activate(); });
  if (!started.empty()) {
    state.SkipWithError(started.c_str());
    return;
  }
  const testsupport::AppHome& home = rig.home;
  std::vector<Parts> runs;
  int n = 0;
  int missed = 0;
  for (auto _ : state) {
    const std::size_t from = bench::logLines(home.logFile()).size();
    const std::size_t pasted = home.countPrefix("result auto-pasted");
    (void)testsupport::xdotool(*desktop, {"keydown", testsupport::kRightCtrl});
    if (!home.waitForPrefix("recording STARTED", static_cast<std::size_t>(n) + 1)) {
      state.SkipWithError(("no recording\n" + home.tail(20)).c_str());
      return;
    }
    (void)rig.source->play(recording);
    const Wall::time_point released = Wall::now();
    (void)testsupport::xdotool(*desktop, {"keyup", testsupport::kRightCtrl});
    // The line edit was emptied after the text before: the first text it reports is this dictation's.
    const auto until = Wall::now() + std::chrono::seconds(120);
    while (fixture->text("line").value_or("").empty() && Wall::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool arrived = !fixture->text("line").value_or("").empty();
    const Wall::time_point seen = Wall::now();
    if (!arrived || !home.waitForPrefix("result auto-pasted", pasted + 1, std::chrono::seconds(10))) {
      // Another window took the focus meanwhile (the shared desktop): counted, the focus given back, on.
      ++missed;
      ++n;
      (void)fixture->activate();
      (void)testsupport::xdotool(*desktop, {"key", "ctrl+a", "BackSpace"});
      continue;
    }
    ++n;
    runs.push_back(bench::partsOf(bench::logLines(home.logFile(), from), released, seen));
    // The line edit emptied for the next text.
    (void)testsupport::xdotool(*desktop, {"key", "ctrl+a", "BackSpace"});
    (void)fixture->waitForText("line", "");
  }
  bench::report(state, runs);
  state.counters["missed"] = missed;
}
BENCHMARK(BM_ReleaseToPaste)->Iterations(kDictations)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
