// The settings window against its budgets, on the offscreen platform: from show() to the first painted
// frame of the general tab (budget 150 ms), and the fourteen colour-theme tiles drawn at the grid's size
// (budget 5 ms). Run by hand: build/release/bench/bench_settings_window.
#include <benchmark/benchmark.h>
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/base/NotificationBus.h"
#include "app/delivery/PasteAccess.h"
#include "app/model/Settings.h"
#include "app/theme/Palette.h"
#include "app/windows/settings/SettingsWindow.h"
#include "app/windows/settings/ThemeGrid.h"
#include "core/Constants.h"
#include "platform/foundation/defaults/SettingsStore.h"

namespace {

using namespace quindle::app;
namespace fs = std::filesystem;

QApplication& app() {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "bench_settings_window";
  static char* argv[] = {name, nullptr};
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

class AlwaysPastes final : public PasteAccess {
 public:
  bool canPaste() override { return true; }
  std::vector<std::string> keyboardSettingsCommand() override { return {}; }
};

struct World {
  World()
      : folder(fs::temp_directory_path() / ("bench-settings-" + std::to_string(::getpid()))),
        defaults((fs::create_directories(folder), folder / "defaults.json")),
        settings(defaults) {}
  ~World() { fs::remove_all(folder); }
  SettingsServices services() {
    return SettingsServices{.settings = settings,
                            .notifications = bus,
                            .pasteAccess = access,
                            .log = {},
                            .version = "1.0",
                            .openHistory = {},
                            .appLanguage = [] { return std::optional<std::string>(); },
                            .setAppLanguage = {},
                            .launch = {},
                            .executable = {},
                            .quit = {},
                            .fnHasSystemAction = [] { return false; },
                            .modelLanguages = [] { return quindle::core::Constants::whisperLanguages(); }};
  }
  fs::path folder;
  quindle::platform::defaults::SettingsStore defaults;
  Settings settings;
  NotificationBus bus;
  AlwaysPastes access;
};

// A new window each round, as the first show of a process makes it: built, shown and painted once.
void BM_SettingsFirstPaint(benchmark::State& state) {
  app();
  World world;
  for (auto _ : state) {
    SettingsWindow window(world.services());
    window.show(SettingsWindow::Tab::general);
    const QImage frame = window.window()->grab().toImage();
    benchmark::DoNotOptimize(frame.constBits());
    state.PauseTiming();
    window.window()->hide();
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SettingsFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(20);

// The fourteen tiles at the size the grid gives them in the 540 pt window, four to a row.
void BM_ThemeTiles(benchmark::State& state) {
  app();
  QImage image(500, 240, QImage::Format_ARGB32_Premultiplied);
  const auto& all = Palette::all();
  for (auto _ : state) {
    QPainter p(&image);
    for (std::size_t i = 0; i < all.size(); ++i) {
      const QRectF rect(static_cast<double>(i % 4) * 126, static_cast<double>(i / 4) * 57, 118, 49);
      ThemeTile::paintTile(p, rect, all[i], i == 0, Appearance::light);
    }
    p.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_ThemeTiles)->Unit(benchmark::kMillisecond);

}  // namespace
