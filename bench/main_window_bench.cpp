// The main window against its budgets, on the offscreen platform: from show() to the first painted frame
// (budget 150 ms), one frame of the recording panel as the level meter updates it (budget: 2 % of one core
// at 30 updates a second, the "core_percent_at_30_per_s" counter), and the rebuild of the whole root view that
// a colour-theme change makes, painted once (budget 100 ms). The models are the tests' scripted ones.
// Run by hand: build/release/bench/bench_main_window.
#include <benchmark/benchmark.h>
#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <time.h>

#include <memory>
#include <string>

#include "app/theme/Palette.h"
#include "app/windows/main/MainView.h"
#include "app/windows/main/MainWindow.h"
#include "tests/app/windows/main/MainFixture.h"

namespace {

using namespace quindle::app;

// A new window each round, as the first show of a process makes it: built, shown and painted once.
void BM_MainWindowFirstPaint(benchmark::State& state) {
  testing_windows::MainFixture world;
  for (auto _ : state) {
    MainWindow window(world.models, {});
    window.show();
    const QImage frame = window.window()->grab().toImage();
    benchmark::DoNotOptimize(frame.constBits());
    state.PauseTiming();
    window.window()->hide();
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MainWindowFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(20);

double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Counts the paint events the widgets get, to show what an update repaints.
class PaintCounter final : public QObject {
 public:
  long paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

// One level update of a shown recording panel and the paint it causes: the event loop paints what the
// update marked, the rings (and the clock when its text changes), not the window.
void BM_RecordingPanelFrame(benchmark::State& state) {
  testing_windows::MainFixture world;
  world.state.setPhase(AppStatePhase::recording());
  MainWindow window(world.models, {});
  window.show();
  QApplication::processEvents();
  PaintCounter counter;
  qApp->installEventFilter(&counter);
  const double cpuBefore = processSeconds();
  float level = 0;
  double seconds = 0;
  for (auto _ : state) {
    level = level > 0.9f ? 0.05f : level + 0.07f;
    seconds += 1.0 / 30;
    world.state.level.set(level);
    world.state.elapsed.set(seconds);
    // A real 30th of a second in the event loop: the toolkit paints at most once a screen refresh, so a
    // faster loop would merge updates into fewer paints. The CPU time column is the frame's own work.
    QEventLoop loop;
    QTimer::singleShot(33, &loop, &QEventLoop::quit);
    loop.exec();
  }
  qApp->removeEventFilter(&counter);
  // The process's CPU time (all its threads) over the frames' real time, in percent: the share of one core
  // the meter's 30 updates a second take.
  const double cpu = processSeconds() - cpuBefore;
  state.counters["core_percent_at_30_per_s"] = 100.0 * cpu * 30.0 / static_cast<double>(state.iterations());
  // Widgets painted per update: the rings and the clock, not the whole window.
  state.counters["paints_per_update"] =
      benchmark::Counter(static_cast<double>(counter.paints), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RecordingPanelFrame)->Unit(benchmark::kMillisecond)->Iterations(90);

// A palette change on the open window: the root view made anew and painted once.
void BM_ThemeRebuild(benchmark::State& state) {
  testing_windows::MainFixture world;
  MainWindow window(world.models, {});
  window.show();
  QApplication::processEvents();
  const auto& all = Palette::all();
  std::size_t next = 1;
  for (auto _ : state) {
    world.settings.colorTheme.set(all[next % all.size()].id);
    ++next;
    const QImage frame = window.window()->grab().toImage();
    benchmark::DoNotOptimize(frame.constBits());
    state.PauseTiming();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ThemeRebuild)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
