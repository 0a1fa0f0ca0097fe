// One desktop of a release benchmark's own with the real application dictating into the fixture
// application's line edit there (see DictationTimeline.h for the parts a dictation is cut into), and the
// run that lets two such roads take turns: the X11 one, the same on every desktop, and the one under
// test (bench_wayland_release, bench_gnome_release). A road of another desktop says how its hold key is
// held and let go and how the line is emptied; the dictation and the pairing are the same for all.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/DictationTimeline.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/DictatingApp.h"
#include "tests/desktop/support/FixtureProcess.h"

namespace quindle::bench {

class ReleaseRoad {
 public:
  // The fixture ends itself after this long; a run of dictations on a busy machine takes many minutes.
  static constexpr double kFixtureSeconds = 3600;

  // Starts desktop `kind` ("x11", "gnome", "sway"; scripts/desktop start) and the application's rig in
  // `folder`; the road itself is started by begin().
  ReleaseRoad(const std::string& kind, const std::filesystem::path& folder) : own_(kind) {
    if (!own_) {
      why_ = "the " + kind + " desktop did not start: " + own_.why();
      return;
    }
    rig_ = std::make_unique<testsupport::DictatingApp>(own_.desktop(), folder);
    if (!rig_->missing().empty()) why_ = rig_->missing();
  }
  virtual ~ReleaseRoad() = default;
  ReleaseRoad(const ReleaseRoad&) = delete;
  ReleaseRoad& operator=(const ReleaseRoad&) = delete;

  // Empty when the road is ready; else why not.
  [[nodiscard]] const std::string& why() const { return why_; }

  // One dictation: the parts, or nullopt when its text did not arrive (the line emptied then).
  std::optional<Parts> dictate() {
    using namespace std::chrono_literals;
    const testsupport::AppHome& home = rig_->home;
    const std::size_t from = logLines(home.logFile()).size();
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
      refocus();
      clearLine();
      return std::nullopt;
    }
    const Parts parts = partsOf(logLines(home.logFile(), from), released, seen);
    clearLine();
    return parts;
  }

 protected:
  // Runs `start` (empty when the road is ready; else why not) unless the desktop or the rig failed.
  void begin(const std::function<std::string()>& start) {
    if (!why_.empty()) return;
    try {
      why_ = start();
    } catch (const std::exception& error) {
      why_ = error.what();
    }
  }

  [[nodiscard]] const testsupport::TestDesktop& desktop() const { return own_.desktop(); }

  // Holds the hold key down or lets it go.
  virtual void hold(bool down) = 0;
  // Types what empties the line edit (select all, delete).
  virtual void typeClear() = 0;
  // Gives the focus back to the fixture after a dictation whose text went elsewhere.
  virtual void refocus() { (void)fixture_->activate(); }

  // The desktop first: it goes last, after the application and the fixture on it.
  testsupport::OwnDesktop own_;
  std::unique_ptr<testsupport::DictatingApp> rig_;
  std::unique_ptr<testsupport::FixtureProcess> fixture_;

 private:
  // Empties the line edit for the next text, and waits until it reports so.
  void clearLine() {
    typeClear();
    (void)fixture_->waitForText("line", "");
  }

  std::string why_;
};

// The X11 road: an X11 fixture window, Right Ctrl through XTest.
class X11Road final : public ReleaseRoad {
 public:
  explicit X11Road(const std::filesystem::path& folder) : ReleaseRoad("x11", folder) {
    begin([this] {
      testsupport::FixtureProcess::Options options("Fixture", "quindle-fixture");
      options.quitAfter = kFixtureSeconds;
      fixture_ = testsupport::FixtureProcess::start(desktop(), options);
      return rig_->start([this] { return fixture_->activate(); });
    });
  }

 private:
  void hold(bool down) override {
    (void)testsupport::xdotool(desktop(), {down ? "keydown" : "keyup", testsupport::kRightCtrl});
  }
  void typeClear() override { (void)testsupport::xdotool(desktop(), {"key", "ctrl+a", "BackSpace"}); }
};

// `dictations` turns of the X11 road and road `other` (named `name` in the counters), each dictation of
// the one followed by one of the other, so that the machine's load weighs on both alike. Counters: each
// road's figures (bench::report) under "x11_" and `name` + "_", `name` + "_minus_x11" the median of the
// paired differences of the overhead against `budget` (ms), missed the dictations whose text did not
// arrive (left out).
inline void compareWithX11(benchmark::State& state, ReleaseRoad& x11, ReleaseRoad& other, const std::string& name,
                           double budget) {
  for (ReleaseRoad* road : {&x11, &other}) {
    if (!road->why().empty()) {
      state.SkipWithError(road->why().c_str());
      return;
    }
  }
  std::vector<Parts> onX11, onOther;
  std::vector<double> differences;
  int missed = 0;
  for (auto _ : state) {
    const auto a = x11.dictate();
    const auto b = other.dictate();
    if (a) onX11.push_back(*a);
    if (b) onOther.push_back(*b);
    if (a && b) differences.push_back(b->overhead() - a->overhead());
    missed += (a ? 0 : 1) + (b ? 0 : 1);
  }
  report(state, onX11, "x11");
  report(state, onOther, name);
  state.counters[name + "_minus_x11"] = quantile(differences, 0.5);
  state.counters["budget"] = budget;
  state.counters["missed"] = missed;
}

}  // namespace quindle::bench
