#include "app/picker/PickerSelfTest.h"

#include <QApplication>
#include <QBuffer>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <memory>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "app/hud/HUDSnapshot.h"
#include "app/picker/PickerPainter.h"
#include "app/picker/QtPickerPanel.h"
#include "app/picker/TargetList.h"
#include "app/theme/SharedControls.h"
#include "platform/foundation/files/AtomicFile.h"

namespace quindle::app::PickerSelfTest {
namespace {

// X key codes of the keys the test presses: Escape and the 0 of the number row.
constexpr quint32 kEscapeScanCode = 9;
constexpr quint32 kZeroScanCode = 19;

void press(QWidget& panel, Qt::Key key, quint32 scanCode, const QString& text) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, scanCode, 0, 0, text);
  QApplication::sendEvent(&panel, &down);
}

// The application's own icon, drawn here so that the picture needs no file: a rounded square in the accent
// colours with a white sound wave.
TargetIcon applicationIcon() {
  constexpr int kSide = 64;
  QImage image(kSide, kSide, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient fill(0, 0, 0, kSide);
    fill.setColorAt(0, QColor(0x8A, 0x5C, 0x9E));
    fill.setColorAt(1, QColor(0x4E, 0x30, 0x5C));
    QPainterPath square;
    square.addRoundedRect(QRectF(2, 2, kSide - 4, kSide - 4), 14, 14);
    p.fillPath(square, fill);
    p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
    const double heights[] = {12, 24, 36, 20, 28, 14};
    for (int i = 0; i < 6; ++i) {
      const double x = 14 + i * 7.2;
      p.drawLine(QPointF(x, 32 - heights[i] / 2), QPointF(x, 32 + heights[i] / 2));
    }
  }
  auto pixels = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(kSide) * kSide);
  for (int y = 0; y < kSide; ++y) {
    const auto* line = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
    std::copy(line, line + kSide, pixels->begin() + static_cast<std::ptrdiff_t>(y) * kSide);
  }
  return TargetIcon{kSide, kSide, std::move(pixels), {}};
}

TargetList::Row sampleRow(std::string title, TargetList::Kind kind, bool current) {
  TargetList::Row row;
  row.title = std::move(title);
  row.kind = std::move(kind);
  row.current = current;
  return row;
}

const TargetList::Loader kNoRows = [](const TargetList::Completion& done) { done({}); };

std::vector<TargetList::Column> sampleColumns() {
  const TargetIcon icon = applicationIcon();
  TargetList::Rows apps;
  for (const char* name : {"Claude", "iTerm", "Google Chrome", "Mail", "Notizen"}) {
    apps.push_back(sampleRow(name, TargetList::Branch{kNoRows}, apps.empty()));
    apps.back().icon = icon;
  }
  TargetList::Row cursor = sampleRow("Wo der Cursor gerade blinkt", TargetList::Cursor{}, false);
  cursor.symbol = "cursorarrow.rays";
  TargetList::Column first;
  first.title = "Apps";
  first.rows = TargetList::numbered(std::move(apps), std::move(cursor));
  first.openRow = first.rows.front().id;

  TargetList::Rows sessions;
  for (const char* name : {"quindle-app", "diarizer", "website-relaunch", "notes", "tax-2026"}) {
    sessions.push_back(sampleRow(name, TargetList::Cursor{}, sessions.size() == 1));
    sessions.back().symbol = "bubble.left";
  }
  TargetList::Row older = sampleRow("Ältere Sitzungen (187)", TargetList::Branch{kNoRows}, false);
  older.symbol = "clock.arrow.circlepath";
  TargetList::Column second;
  second.title = "Claude";
  second.rows = TargetList::numbered(std::move(sessions), std::move(older));
  return {std::move(first), std::move(second)};
}

}  // namespace

std::string keyTest(Scheduler& scheduler, const std::function<void(std::string_view)>& print) {
  TargetList::testOrigin = Point{-20000, -20000};
  std::string picked = "-";
  bool cancelled = false;
  TargetList::Desktop desktop;
  desktop.makePanel = qtPickerPanelMaker(scheduler);
  auto list = std::make_unique<TargetList>(std::move(desktop));
  auto openIt = [&] {
    list->open(
        "Test", std::nullopt, std::nullopt,
        [&](std::optional<DictationTarget> t) { picked = t ? t->label() : "Cursor"; }, [&] { cancelled = true; });
  };
  openIt();
  auto* panel = dynamic_cast<QtPickerPanel*>(list->panel());
  const bool opened = panel != nullptr && panel->isVisible();

  bool escClosed = false;
  if (panel != nullptr) {
    press(panel->widget(), Qt::Key_Escape, kEscapeScanCode, QStringLiteral("\x1b"));
    escClosed = !panel->isVisible() && cancelled;
  }
  bool zeroPicked = false;
  openIt();
  cancelled = false;
  if (panel != nullptr) {
    press(panel->widget(), Qt::Key_0, kZeroScanCode, QStringLiteral("0"));
    zeroPicked = !panel->isVisible() && picked == "Cursor" && !cancelled;
  }
  auto check = [](bool ok) { return ok ? "ok" : "FALSCH"; };
  const std::string line = std::string("[windowtest] Zielliste: offen ") + check(opened) + ", esc schliesst " +
                           check(escClosed) + ", Taste 0 wählt Cursor " + check(zeroPicked);
  print(line);
  TargetList::testOrigin.reset();
  list.reset();
  return line;
}

QImage renderSnapshot(double scale) {
  VirtualScheduler scheduler;
  TargetList list;
  list.setContent("Wohin soll Aufnahme 2?", sampleColumns(), 1);
  const Size size = list.size();
  constexpr double kMargin = 24;
  const double width = size.width + 2 * kMargin;
  const double height = size.height + 2 * kMargin;
  QImage image = snapshotBackdrop(width, height, scale);
  QPainter p(&image);
  p.translate(kMargin, kMargin);
  QtTextMeasurer measurer;
  const PickerView view(list, scheduler, measurer);
  PickerPainter painter;
  painter.paint(p, view.describe(), controlAppearance(), false);
  p.end();
  return image;
}

void snapshot(const std::filesystem::path& folder) {
  const QImage image = renderSnapshot(2);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (image.isNull() || !image.save(&buffer, "PNG")) return;
  (void)platform::files::tryWriteFileAtomically(folder / "16_zielliste.png",
                                                std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace quindle::app::PickerSelfTest
