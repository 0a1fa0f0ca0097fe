// The target picker's costs on the main thread.
//
// BM_PickerFrame: one frame of a three-column picker of 12 rows each (application icons in the first
// column), described with the Qt fonts and painted at scale 2 offscreen, against its 4 ms budget, with the
// pictures of its parts kept from the frames before, as the panel keeps them (the whole frame's among
// them). BM_PickerSecondFrame: the frame after an opening's, which makes the whole frame's picture.
// BM_PickerFirstFrame: the same frame with every picture made anew (the titles fitted before, as on opening again over
// the same windows); BM_PickerUnpreparedFrame: nothing kept, every title fitted and every picture made in the frame.
// BM_PickerOpeningFrame: the first frame of an opening, the panel's pictures made before its window shows (nothing
// kept before); BM_PickerOpening: that preparation and the frame together, what the opening costs in all;
// BM_PickerFrameAfresh: the frame painted element by element by the field's painter, as before the pictures were kept;
// BM_PickerBranchFrame: a branch opened in an open panel, the frame of the wider panel with the new column's rows
// (the pictures of the columns before kept). BM_PickerHover: the pointer moving to the next row, the two rows painted
// again. BM_PlainFill, a fill of an image of
// the same size, is the baseline of the same run.
//
// On the test desktop (QUINDLE_TEST_DISPLAY, started by scripts/desktop), with 30 xterms running, each a
// window of its own class carrying a 6 × 6 _NET_WM_ICON (xprop sets at most 64 items of a property):
// BM_PickerOpen30Apps: the first column built from the running applications (names, ranks, icons);
// BM_ClientListRead: one read of _NET_CLIENT_LIST, the least any listing costs.
#include <benchmark/benchmark.h>
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "app/field/qt/FieldPainter.h"
#include "app/field/qt/QtPaintedFont.h"
#include "app/picker/PickerPainter.h"
#include "app/picker/PickerView.h"
#include "app/picker/TargetList.h"
#include "app/picker/TargetRows.h"
#include "app/targets/common/NameCollation.h"
#include "app/targets/desktop/RunningApps.h"
#include "app/theme/SharedControls.h"
#include "bench/DesktopXterms.h"
#include "platform/desktop/x11/Ewmh.h"
#include "platform/foundation/process/ChildProcess.h"
#include "platform/foundation/process/RunCommand.h"

namespace {

namespace qa = quindle::app;
namespace qp = quindle::platform::process;

QApplication& app() {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "bench_picker";
  static char* argv[] = {name, nullptr};
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

qa::TargetIcon sampleIcon() {
  auto pixels = std::make_shared<std::vector<std::uint32_t>>(48 * 48, 0xFF3366AAu);
  return {48, 48, std::move(pixels), {}};
}

std::vector<qa::TargetList::Column> threeColumns() {
  std::vector<qa::TargetList::Column> columns;
  const auto icon = sampleIcon();
  for (int c = 0; c < 3; ++c) {
    qa::TargetList::Rows rows;
    for (int r = 0; r < 11; ++r) {
      qa::TargetList::Row row;
      row.title = "Fenster mit einem recht langen Titel Nummer " + std::to_string(r);
      if (c == 0) row.icon = icon;
      row.symbol = "application-window";
      row.current = r == 3;
      row.kind = qa::TargetList::Branch{};
      rows.push_back(std::move(row));
    }
    qa::TargetList::Column column;
    column.title = "Spalte " + std::to_string(c);
    column.rows = qa::TargetList::numbered(std::move(rows), qa::TargetList::cursorRow(false));
    if (c < 2) column.openRow = column.rows[2].id;
    columns.push_back(std::move(column));
  }
  return columns;
}

// A three-column picker and its painter, painting into an image at scale 2.
struct Frame {
  qa::TargetList list;
  qa::VirtualScheduler scheduler;
  qa::QtTextMeasurer measurer;
  qa::PickerView view{list, scheduler, measurer};
  QImage image;

  Frame() {
    list.setContent("Wohin soll Aufnahme 2?", threeColumns(), 2);
    const qa::Size size = list.size();
    image = QImage(static_cast<int>(size.width * 2), static_cast<int>(size.height * 2),
                   QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
  }

  // As the panel paints: the part to paint replaced, clipped to it as Qt clips a widget's paint event.
  void paint(qa::PickerPainter& painter, const QRectF& clip = {}) {
    QPainter p(&image);
    if (!clip.isEmpty()) p.setClipRect(clip);
    painter.paint(p, view.describe(), qa::controlAppearance(), false, clip, qa::PickerPainter::Beneath::replaced);
    p.end();
    benchmark::DoNotOptimize(image.constBits());
  }
};

// A frame as the panel paints it while open: the pictures of its parts kept from the frames before.
void BM_PickerFrame(benchmark::State& state) {
  app();
  Frame frame;
  qa::PickerPainter painter;
  frame.paint(painter);
  for (auto _ : state) frame.paint(painter);
  state.counters["pictures"] = static_cast<double>(painter.kept());
}
BENCHMARK(BM_PickerFrame)->Unit(benchmark::kMillisecond);

// The same frame painted as it was before pictures were kept: every element by the field's painter, every
// icon scaled again.
void BM_PickerFrameAfresh(benchmark::State& state) {
  app();
  Frame frame;
  for (auto _ : state) {
    frame.image.fill(Qt::transparent);
    QPainter p(&frame.image);
    const qa::PickerDescription d = frame.view.describe();
    qa::FieldPaintState paint;
    paint.appearance = qa::controlAppearance();
    qa::paintField(p, d.field, paint);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (const auto& slot : d.icons) {
      const qa::Rect r = qa::flipRect(slot.frame, d.field.size.height);
      p.drawImage(QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height),
                  qa::pickerIconImage(slot.icon, static_cast<int>(r.size.width * 2)));
    }
    p.end();
    benchmark::DoNotOptimize(frame.image.constBits());
  }
}
BENCHMARK(BM_PickerFrameAfresh)->Unit(benchmark::kMillisecond);

// The second frame of an open panel: every part's picture kept, the whole frame's made.
void BM_PickerSecondFrame(benchmark::State& state) {
  app();
  Frame frame;
  for (auto _ : state) {
    state.PauseTiming();
    qa::PickerPainter painter;
    frame.paint(painter);
    state.ResumeTiming();
    frame.paint(painter);
  }
}
BENCHMARK(BM_PickerSecondFrame)->Unit(benchmark::kMillisecond);

// The first frame after opening again over the same windows: every picture made afresh, the titles as the
// view fitted them in the opening before.
void BM_PickerFirstFrame(benchmark::State& state) {
  app();
  Frame frame;
  for (auto _ : state) {
    qa::PickerPainter painter;
    frame.paint(painter);
  }
}
BENCHMARK(BM_PickerFirstFrame)->Unit(benchmark::kMillisecond);

// The first frame of a panel that has kept nothing, painted without being prepared: every title fitted, every
// picture made.
void BM_PickerUnpreparedFrame(benchmark::State& state) {
  app();
  Frame frame;
  for (auto _ : state) {
    qa::PickerView view{frame.list, frame.scheduler, frame.measurer};
    qa::PickerPainter painter;
    QPainter p(&frame.image);
    painter.paint(p, view.describe(), qa::controlAppearance(), false, {}, qa::PickerPainter::Beneath::replaced);
    p.end();
    benchmark::DoNotOptimize(frame.image.constBits());
  }
}
BENCHMARK(BM_PickerUnpreparedFrame)->Unit(benchmark::kMillisecond);

// An opening as the panel does it, from nothing kept: the pictures prepared before the window shows, then its
// first frame (timed alone in BM_PickerOpeningFrame, both in BM_PickerOpening).
void opening(benchmark::State& state, bool timePreparing) {
  app();
  Frame frame;
  std::size_t copied = 0;
  // Let go of outside the timing: what was kept is freed when the panel goes, not in a frame.
  std::optional<qa::PickerView> view;
  std::optional<qa::PickerPainter> painter;
  for (auto _ : state) {
    state.PauseTiming();
    view.reset();
    painter.reset();
    view.emplace(frame.list, frame.scheduler, frame.measurer);
    painter.emplace();
    if (timePreparing) state.ResumeTiming();
    painter->prepare(view->describe(), qa::controlAppearance(), false, frame.image.devicePixelRatio());
    if (!timePreparing) state.ResumeTiming();
    QPainter p(&frame.image);
    painter->paint(p, view->describe(), qa::controlAppearance(), false, {}, qa::PickerPainter::Beneath::replaced);
    p.end();
    benchmark::DoNotOptimize(frame.image.constBits());
    copied += painter->framesCopied();
  }
  if (copied != static_cast<std::size_t>(state.iterations()))
    state.SkipWithError("a first frame was not the prepared picture");
}
void BM_PickerOpeningFrame(benchmark::State& state) { opening(state, false); }
BENCHMARK(BM_PickerOpeningFrame)->Unit(benchmark::kMillisecond);
void BM_PickerOpening(benchmark::State& state) { opening(state, true); }
BENCHMARK(BM_PickerOpening)->Unit(benchmark::kMillisecond);

// A panel open at two columns, then the third: the frame of the new size, painted with the panel's painter.
void BM_PickerBranchFrame(benchmark::State& state) {
  app();
  Frame frame;
  auto columns = threeColumns();
  auto third = columns.back();
  for (auto& row : third.rows) row.title = "Ein anderes Fenster " + row.title;
  columns.pop_back();
  columns[1].openRow.reset();
  // The new column's titles are fitted in its frame: a view of its own, which has fitted only the others.
  std::optional<qa::PickerView> view;
  std::optional<qa::PickerPainter> painter;
  const auto paint = [&] {
    QPainter p(&frame.image);
    painter->paint(p, view->describe(), qa::controlAppearance(), false, {}, qa::PickerPainter::Beneath::replaced);
  };
  for (auto _ : state) {
    state.PauseTiming();
    view.reset();
    painter.reset();
    view.emplace(frame.list, frame.scheduler, frame.measurer);
    painter.emplace();
    frame.list.setContent("Wohin soll Aufnahme 2?", columns, 1);
    paint();
    paint();
    auto wider = columns;
    wider[1].openRow = wider[1].rows[2].id;
    wider.push_back(third);
    frame.list.setContent("Wohin soll Aufnahme 2?", std::move(wider), 2);
    state.ResumeTiming();
    paint();
    benchmark::DoNotOptimize(frame.image.constBits());
  }
}
BENCHMARK(BM_PickerBranchFrame)->Unit(benchmark::kMillisecond);

// The pointer moving from one row to the next: the description again, the two rows painted.
void BM_PickerHover(benchmark::State& state) {
  app();
  Frame frame;
  qa::PickerPainter painter;
  std::optional<qa::Rect> changed;
  frame.view.onChange = [&](std::optional<qa::Rect> area) { changed = area; };
  frame.paint(painter);
  const double x = qa::PickerView::kPadding + 40;
  bool lower = false;
  for (auto _ : state) {
    lower = !lower;
    changed.reset();
    frame.view.pointerMoved({x, lower ? 130.0 : 102.0});
    const QRectF clip = changed
                            ? QRectF(changed->origin.x, changed->origin.y, changed->size.width, changed->size.height)
                            : QRectF(0, 0, 1, 1);
    frame.paint(painter, clip);
  }
}
BENCHMARK(BM_PickerHover)->Unit(benchmark::kMillisecond);

void BM_PlainFill(benchmark::State& state) {
  app();
  qa::TargetList list;
  list.setContent("", threeColumns(), 2);
  const qa::Size size = list.size();
  QImage image(static_cast<int>(size.width * 2), static_cast<int>(size.height * 2),
               QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    image.fill(QColor(20, 30, 40));
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_PlainFill)->Unit(benchmark::kMillisecond);

// Thirty xterms on the test desktop, each under a class of its own with an icon set on its window.
struct Desk {
  std::unique_ptr<qa::X11Connection> connection;
  std::vector<qp::ChildProcess> xterms;

  ~Desk() {
    for (auto& x : xterms) x.signal(SIGKILL);
    for (auto& x : xterms) (void)x.wait();
  }

  static Desk* shared(benchmark::State& state) {
    static std::unique_ptr<Desk> desk;
    static std::string error;
    if (desk == nullptr && error.empty()) error = start(desk);
    if (!error.empty()) state.SkipWithError(error.c_str());
    return desk.get();
  }

  static std::string start(std::unique_ptr<Desk>& out) {
    const char* display = std::getenv("QUINDLE_TEST_DISPLAY");
    const auto xterm = qp::findExecutable("xterm");
    const auto xprop = qp::findExecutable("xprop");
    if (display == nullptr || *display == '\0' || !xterm || !xprop) {
      return "needs QUINDLE_TEST_DISPLAY (scripts/desktop start), xterm and xprop";
    }
    auto desk = std::make_unique<Desk>();
    std::string why;
    desk->connection = qa::X11Connection::open(display, why);
    if (!desk->connection) return why;
    for (int i = 0; i < 30; ++i) {
      const std::string cls = "BenchApp" + std::to_string(i);
      desk->xterms.push_back(
          qa::bench::startXterm(*xterm, display, {"-T", cls, "-name", cls, "-class", cls, "-geometry", "20x4"}));
    }
    std::string icon = "6,6";
    for (int i = 0; i < 6 * 6; ++i) icon += ",4281558698";
    for (auto& x : desk->xterms) {
      const auto window = qa::bench::awaitWindow(*desk->connection, x.pid());
      if (!window) return "an xterm did not show its window";
      qp::Command set{*xprop,
                      {"-display", display, "-id", std::to_string(*window), "-f", "_NET_WM_ICON", "32c", "-set",
                       "_NET_WM_ICON", icon}};
      (void)qp::runCommand(set);
    }
    out = std::move(desk);
    return {};
  }
};

void BM_PickerOpen30Apps(benchmark::State& state) {
  app();
  Desk* desk = Desk::shared(state);
  if (desk == nullptr) return;
  struct Sources final : qa::TargetSources {
    const qa::X11Connection& display;
    explicit Sources(const qa::X11Connection& d) : display(d) {}
    std::vector<qa::RunningApp> runningApps() override { return qa::RunningApps::list(display, 0); }
    std::vector<qa::ClaudeSessions::Session> sessionsByRecency() override { return {}; }
    std::optional<int> claudePid() override { return std::nullopt; }
    void terminalPanes(std::function<void(std::vector<qa::Terminals::Found>)> done) override { done({}); }
    std::vector<qa::Terminals::Found> knownClaudePanes() override { return {}; }
    void claudePanes(std::function<void(std::vector<qa::Terminals::Found>)> done) override { done({}); }
    std::vector<qa::AppWindows::Win> windows(int pid) override { return qa::AppWindows::list(display, pid); }
    std::vector<OwnedWindow> claudeTerminalWindows() override { return {}; }
  } sources(*desk->connection);
  std::size_t rows = 0;
  std::size_t icons = 0;
  for (auto _ : state) {
    const auto first = qa::TargetRows::appRows(sources, std::nullopt, qa::compareNames);
    rows = first.size();
    icons = 0;
    for (const auto& row : first) icons += row.icon && row.icon->hasPixels() ? 1 : 0;
    benchmark::DoNotOptimize(first.data());
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["icons"] = static_cast<double>(icons);
  if (icons < 30) state.SkipWithError("fewer than 30 icons were read");
}
BENCHMARK(BM_PickerOpen30Apps)->Unit(benchmark::kMillisecond);

void BM_ClientListRead(benchmark::State& state) {
  Desk* desk = Desk::shared(state);
  if (desk == nullptr) return;
  for (auto _ : state) {
    const auto list = quindle::platform::desktop::x11::clientList(*desk->connection);
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_ClientListRead)->Unit(benchmark::kMicrosecond);

}  // namespace
