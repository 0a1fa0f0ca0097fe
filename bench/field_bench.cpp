// One frame of the floating field against its 4 ms budget: a show() of the wide field with a band, a
// target row and three waiting dictations, followed by the description of that field (every element laid
// out, texts measured, fitted and truncated). The bare wide field's description is measured beside it as
// the baseline. The panel is a no-op and the clock virtual, so only the display's own logic is timed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "app/field/FieldController.h"
#include "app/field/data/FieldDescription.h"
#include "app/model/Settings.h"
#include "app/theme/Theme.h"
#include "bench/FieldQueueBand.h"
#include "platform/foundation/defaults/SettingsStore.h"

namespace {

using namespace quindle::app;

// Stands in for the window: each setter that matters stores its value and the matching getter
// hands it back, so the controller reads a consistent state while nothing is drawn. The remaining
// time, the tip and mouse handling are dropped.
class NullPanel final : public FieldPanel {
 public:
  bool isVisible() const override { return visible_; }
  double alpha() const override { return alpha_; }
  void setAlpha(double a) override { alpha_ = a; }
  Rect frame() const override { return frame_; }
  void setOrigin(Point o) override { frame_.origin = o; }
  void setContentSize(Size s) override { frame_.size = s; }
  void setField(FieldContent view, std::optional<int>) override { view_ = std::move(view); }
  void setRemaining(std::optional<int>) override {}
  void setTip(std::string) override {}
  void raise() override { visible_ = true; }
  void hide() override { visible_ = false; }
  // Jumps to the final alpha and runs the completion before returning, so steps chained to the end
  // of a fade happen inside the same call and no animation time enters the measurement.
  void animateAlpha(double to, double, std::function<void()> done) override {
    alpha_ = to;
    if (done) done();
  }
  void animateOrigin(Point to, double) override { frame_.origin = to; }
  void setIgnoresMouseEvents(bool) override {}
  bool ignoresMouseEvents() const override { return false; }
  bool isKey() const override { return false; }
  // A fixed screen, so placement never depends on the machine; the second rectangle is 25 shorter
  // than the first (875 against 900).
  std::optional<FieldScreen> screen() const override {
    return FieldScreen{makeRect(0, 0, 1440, 900), makeRect(0, 0, 1440, 875)};
  }

  // The content last passed to setField, public because the benchmark describes exactly what the
  // controller handed over.
  FieldContent view_;

 private:
  bool visible_ = false;
  double alpha_ = 0;
  Rect frame_;
};

// Members are initialised in declaration order, and each needs the one before: folder gives the
// path for defaults, defaults is passed to settings. Keep that order.
struct Fixture {
  Fixture()
      : folder(std::filesystem::temp_directory_path() / "quindle-field-bench"),
        defaults(folder / "defaults.json"),
        settings(defaults) {}
  std::filesystem::path folder;
  quindle::platform::defaults::SettingsStore defaults;
  Settings settings;
  VirtualScheduler scheduler;
};

void BM_ShowAndDescribeWideQueue(benchmark::State& state) {
  Fixture f;
  // Not owned: the factory below fills it in, and it stays valid only while the controller keeps
  // that panel.
  NullPanel* panel = nullptr;
  FieldController controller({f.scheduler, f.settings, f.defaults,
                              [&](FieldPanel::Kind) {
                                auto p = std::make_unique<NullPanel>();
                                // The address is taken before the return gives ownership away.
                                panel = p.get();
                                return p;
                              },
                              [] {
                                return std::vector<FieldScreen>{{makeRect(0, 0, 1440, 900), makeRect(0, 0, 1440, 875)}};
                              },
                              [] { return Point{}; }, [](std::string_view) {}});
  const FixedWidthMeasurer measurer;
  const FieldPrefs prefs{[&] { return f.settings.pressEnter.get(); }, [&] { return f.settings.onlyClaudeCode.get(); }};
  FieldShow args;
  args.icon = "media-record";
  args.tint = Theme::rec();
  args.title = "Aufnahme 4 läuft";
  args.subtitle = "Zum Beenden nochmals Strg+Alt+. · Esc bricht ab";
  // The loop never runs the scheduler, so the end stays 42.5 s ahead; the 43 passed to
  // describeField is that rounded up to whole seconds.
  args.countdownEnd = f.scheduler.now() + seconds(42.5);
  args.band = bench::queueBand();
  std::size_t elements = 0;
  for (auto _ : state) {
    // Must precede the description, since panel is null until the factory has run and view_ holds
    // nothing to describe before setField.
    controller.show(args);
    const auto d = describeField(panel->view_, prefs, 43, measurer);
    elements = d.elements.size();
    benchmark::DoNotOptimize(d.elements.data());
  }
  state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(BM_ShowAndDescribeWideQueue)->Unit(benchmark::kMicrosecond);

// Calls describeField directly, with no controller, band or stored settings, so the gap to the
// benchmark above covers show() as well as the extra rows.
void BM_DescribeBareWide(benchmark::State& state) {
  const FixedWidthMeasurer measurer;
  FieldContent view;
  view.icon = "waveform";
  view.tint = Theme::dorv();
  view.title = "Wird umgewandelt …";
  view.subtitle = "Setz den Cursor ans Ziel";
  view.onClose = [] {};
  const FieldPrefs prefs{[] { return false; }, [] { return false; }};
  for (auto _ : state) {
    const auto d = describeField(view, prefs, 9, measurer);
    benchmark::DoNotOptimize(d.elements.data());
  }
}
BENCHMARK(BM_DescribeBareWide)->Unit(benchmark::kMicrosecond);

}  // namespace
