// Drawing the floating field against its 4 ms frame budget: one frame of each shape described, laid out
// with the Qt fonts and painted at scale 2 (the wide one with its band, a target row and three waiting
// dictations), with the field's glass kept between frames as its widget keeps it and painted afresh, next to
// a plain fill of an image of the same size as the baseline. And the cost of a
// counting field with a glowing button shown for 10 s, as a share of one core (budget 2 %).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/field/FieldSelfTest.h"
#include "app/field/data/FieldDescription.h"
#include "app/field/data/FieldTexts.h"
#include "app/field/qt/FieldPainter.h"
#include "app/field/qt/FieldWidget.h"
#include "app/field/qt/QtPaintedFont.h"
#include "app/theme/Theme.h"
#include "bench/FieldQueueBand.h"

namespace {

using namespace quindle::app;

QApplication& app() {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "bench_field_draw";
  static char* argv[] = {name, nullptr};
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

FieldContent view(FieldMode mode) {
  FieldContent v;
  v.icon = "media-record";
  v.tint = Theme::rec();
  v.title = "Aufnahme 4 läuft";
  v.subtitle = "Zum Beenden nochmals Strg+Alt+. · Esc bricht ab";
  v.band = bench::queueBand();
  v.onClose = [] {};
  v.onMinimize = [] {};
  v.onOpenApp = [] {};
  v.mode = mode;
  return v;
}

const FieldPrefs kPrefs{[] { return true; }, [] { return false; }};

// Arg 0: the shape; arg 1: 1 when the field's glass and border are kept between frames as its widget keeps
// them, 0 when every frame paints them afresh (a field's first frame, or one in new colours).
void BM_DrawFrame(benchmark::State& state) {
  app();
  const auto mode = static_cast<FieldMode>(state.range(0));
  const bool kept = state.range(1) != 0;
  const FieldContent v = view(mode);
  const QtTextMeasurer measurer;
  FieldPaintState paint;
  paint.tint = v.tint;
  paint.ontoClear = true;  // each frame starts from a cleared image, as the field's own picture does
  const Size size = describeField(v, kPrefs, 75, measurer).size;
  QImage image(static_cast<int>(size.width * 2), static_cast<int>(size.height * 2),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  FieldShellCache shell;
  int remaining = 75;
  for (auto _ : state) {
    // A new count each frame, as the running countdown redraws.
    const FieldDescription d = describeField(v, kPrefs, remaining, measurer);
    remaining = remaining > 1 ? remaining - 1 : 75;
    image.fill(Qt::transparent);
    QPainter p(&image);
    paintField(p, d, paint, kept ? &shell : nullptr);
    p.end();
    benchmark::DoNotOptimize(image.constBits());
  }
  state.SetLabel(std::to_string(static_cast<int>(size.width)) + "x" + std::to_string(static_cast<int>(size.height)));
}
BENCHMARK(BM_DrawFrame)
    ->ArgsProduct({{static_cast<int>(FieldMode::wide), static_cast<int>(FieldMode::square),
                    static_cast<int>(FieldMode::tall), static_cast<int>(FieldMode::pill)},
                   {1, 0}})
    ->Unit(benchmark::kMillisecond);

// The baseline: filling an image of the wide field's size with one colour.
void BM_PlainFill(benchmark::State& state) {
  app();
  QImage image(880, 2 * (142 + 100), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  for (auto _ : state) {
    QPainter p(&image);
    p.fillRect(QRectF(0, 0, 440, 242), QColor(0xF8, 0xF3, 0xFA));
    p.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_PlainFill)->Unit(benchmark::kMillisecond);

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A counting field with a glowing button, shown for 10 s: as in the application, the countdown is handed
// the seconds left every 0.2 s (a new number once a second) and the glow redraws at most 30 times a second. Reports the
// process's processor time as a share of one core. Arg 0: both; 1: the glow alone; 2: the countdown alone.
void BM_CountingGlowFor10s(benchmark::State& state) {
  app();
  const bool glow = state.range(0) != 2;
  const bool counting = state.range(0) != 1;
  for (auto _ : state) {
    FieldContent v = view(FieldMode::wide);
    v.band.reset();
    if (glow) v.action = "Jetzt einrichten";
    FieldWidget field(kPrefs);
    field.setField(v, 60);
    field.setFixedSize(440, 68);
    field.show();
    QTimer countdown;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    QObject::connect(&countdown, &QTimer::timeout, &field, [&] {
      field.setRemaining(
          static_cast<int>(std::ceil(std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count())));
    });
    if (counting) countdown.start(200);
    const double cpu = cpuSeconds();
    const auto wall = std::chrono::steady_clock::now();
    FieldSelfTest::runLoop(10);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    state.counters["core_percent"] = 100 * (cpuSeconds() - cpu) / seconds;
  }
}
BENCHMARK(BM_CountingGlowFor10s)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
