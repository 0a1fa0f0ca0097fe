// The file area against its budgets: one progress report of a running job on the working panel (the model's
// fraction, step text and remaining time set, and the panel repainted), reported with the share of one core
// that a one-hour job costs at one report a second, which is more often than the transcriber reports
// (budget 1 %); and the naming panel with 8 speakers built and painted once (budget 100 ms).
// Release build, offscreen platform.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/base/NotificationBus.h"
#include "app/base/VirtualScheduler.h"
#include "app/files/FileJobModel.h"
#include "app/model/History.h"
#include "app/windows/file/NamingPanel.h"
#include "app/windows/file/WorkingPanel.h"

namespace {

namespace fs = std::filesystem;
using namespace quindle::app;

QApplication& app() {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "bench_file_area";
  static char* argv[] = {name, nullptr};
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

struct Job {
  Job() {
    const fs::path folder = fs::temp_directory_path() / ("file_area_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    setenv("TARNWICK_HISTORY_ROOT", (folder / "root").c_str(), 1);
    model = std::make_unique<FileJobModel>(FileJobModel::Services{
        .scheduler = scheduler,
        .runner = {},
        .history = history,
        .notifications = bus,
        .log = [](std::string_view) {},
        .exportMarkdown = [] { return false; },
        .exportPDF = [] { return false; },
        .savePDF = [](std::string, fs::path) {},
        .pageFolder = [folder] { return folder; },
        .newMeeting = {},
        .meetingsFolder = [folder] { return folder; },
        .now = [] { return std::chrono::system_clock::now(); },
    });
  }
  VirtualScheduler scheduler;
  History history{[](std::string_view) {}};
  NotificationBus bus;
  std::unique_ptr<FileJobModel> model;
};

void paint(QWidget& w, QImage& image) {
  QPainter p(&image);
  w.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
}

void BM_WorkingPanelProgressReport(benchmark::State& state) {
  app();
  Job job;
  job.model->fileName.set("Teamrunde.m4a");
  WorkingPanel panel(*job.model, [](std::string_view) {});
  panel.resize(640, 420);
  QImage image(panel.size(), QImage::Format_ARGB32_Premultiplied);
  int second = 0;
  for (auto _ : state) {
    ++second;
    const int done = second % 3600;
    job.model->fraction.set(0.9 * done / 3600.0);
    job.model->stepText.set(FileJobModel::minutes(done) + " von 60 Minuten umgewandelt");
    job.model->remainingText.set("noch etwa " + FileJobModel::minutes(3600 - done));
    paint(panel, image);
  }
  // Seconds of one core per report, times 3,600 reports in the hour, over the hour's 3,600 seconds.
  // Per report, seconds of one core; at one report a second that is the share of a core, in percent
  // when multiplied by 100: elapsed / (iterations / 100).
  state.counters["share_of_core_pct_at_1_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) / 100, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WorkingPanelProgressReport)->Unit(benchmark::kMicrosecond);

void BM_NamingPanelWithEightSpeakers(benchmark::State& state) {
  app();
  Job job;
  quindle::core::Transcript t;
  t.sourceName = "Runde";
  for (int i = 0; i < 64; ++i) {
    t.lines.push_back({i * 3.0, i * 3.0 + 2.5,
                       "Ein Satz von Person " + std::to_string(i % 8 + 1) +
                           " mit einigen Wörtern darin, damit das "
                           "Zitat zwei Zeilen füllt und gekürzt wird, wie es bei langen Beiträgen ist",
                       std::nullopt});
    t.speakerOfLine.push_back(i % 8);
  }
  t.speakerCount = 8;
  job.model->transcript.set(t);
  job.model->names.set(std::vector<std::string>(8));
  QImage image(QSize(640, 700), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    NamingPanel panel(*job.model);
    panel.resize(640, 700);
    paint(panel, image);
  }
}
BENCHMARK(BM_NamingPanelWithEightSpeakers)->Unit(benchmark::kMillisecond);

}  // namespace
