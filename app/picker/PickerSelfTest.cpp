/*
 * Exercises the target picker in two independent ways. The key test opens a real panel far off
 * screen, sends it synthetic key events and reads back the result through the callbacks given to
 * the list. The picture takes the other path: invented rows fill a list, a view describes it and a
 * painter draws it into an image, which is then encoded and written to disk. The key test sets the
 * static test origin of the target list before opening and clears it at the end, so the two paths
 * don't share a position.
 */
#include "app/picker/PickerSelfTest.h"

#include <QApplication>
#include <QBuffer>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "app/field/FieldSnapshot.h"
#include "app/picker/PickerPainter.h"
#include "app/picker/QtPickerPanel.h"
#include "app/picker/TargetList.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Symbols.h"
#include "core/L10n.h"
#include "platform/foundation/files/AtomicFile.h"

namespace quindle::app::PickerSelfTest {
namespace {

// X key codes of the keys the test presses: Escape and the 0 of the number row.
constexpr quint32 kEscapeScanCode = 9;
constexpr quint32 kZeroScanCode = 19;

// sendEvent delivers synchronously, so the panel has handled the key by the time this returns and
// the caller can check the outcome on the next line. Only the press is sent, without a release.
void press(QWidget& panel, Qt::Key key, quint32 scanCode, const QString& text) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, scanCode, 0, 0, text);
  QApplication::sendEvent(&panel, &down);
}

// A sample application's icon, drawn here so that the picture needs no file and no icon theme: a rounded
// square falling from `top` to `bottom` with the application's mark on it.
TargetIcon sampleIcon(QColor top, QColor bottom, const std::function<void(QPainter&)>& mark) {
  constexpr int kSide = 64;
  QImage image(kSide, kSide, QImage::Format_ARGB32);
  // A QImage of a given size starts with undefined pixels, so the corners outside the rounded
  // square have to be cleared first.
  image.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the pixels are read below.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient fill(0, 0, 0, kSide);
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    QPainterPath square;
    square.addRoundedRect(QRectF(2, 2, kSide - 4, kSide - 4), 14, 14);
    p.fillPath(square, fill);
    mark(p);
  }
  auto pixels = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(kSide) * kSide);
  // Copied line by line through constScanLine, so the code doesn't depend on the image's line
  // stride and the read doesn't detach the image. Row y lands at offset y * 64, for example row 2
  // at 128.
  for (int y = 0; y < kSide; ++y) {
    const auto* line = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
    std::copy(line, line + kSide, pixels->begin() + static_cast<std::ptrdiff_t>(y) * kSide);
  }
  return TargetIcon{kSide, kSide, std::move(pixels), {}};
}

QPen whiteLine(double width) { return {Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin}; }

// The applications a Linux desktop has at hand, each with a mark of its own: the assistant, a terminal, a
// browser, a mail client and a text editor.
struct SampleApp {
  const char* name;
  TargetIcon icon;
};

std::vector<SampleApp> sampleApps() {
  return {
      {"Claude", sampleIcon(QColor(0xE0, 0x8A, 0x6A), QColor(0xB8, 0x5A, 0x3C),
                            [](QPainter& p) {
                              p.setPen(whiteLine(5));
                              // Four strokes through the centre, 45 degrees apart, make a star
                              // with eight rays. For i = 1, d is about (11.3, 11.3), so the line
                              // runs from (20.7, 20.7) to (43.3, 43.3).
                              for (int i = 0; i < 4; ++i) {
                                const double a = i * std::numbers::pi / 4;
                                const QPointF d(16 * std::cos(a), 16 * std::sin(a));
                                p.drawLine(QPointF(32, 32) - d, QPointF(32, 32) + d);
                              }
                            })},
      {"Terminal", sampleIcon(QColor(0x4A, 0x4A, 0x4A), QColor(0x1E, 0x1E, 0x1E),
                              [](QPainter& p) {
                                p.setPen(whiteLine(5));
                                p.drawPolyline(QPolygonF({QPointF(16, 22), QPointF(26, 32), QPointF(16, 42)}));
                                p.drawLine(QPointF(31, 44), QPointF(47, 44));
                              })},
      {"Firefox", sampleIcon(QColor(0xFF, 0x9A, 0x3C), QColor(0xC8, 0x3C, 0x6E),
                             [](QPainter& p) {
                               drawSymbol(p, "globe", QRectF(14, 14, 36, 36), Qt::white, PaintedFontWeight::semibold);
                             })},
      {"Thunderbird", sampleIcon(QColor(0x4C, 0x9B, 0xEA), QColor(0x1F, 0x5F, 0xB4),
                                 [](QPainter& p) {
                                   p.setPen(whiteLine(4));
                                   p.setBrush(Qt::NoBrush);
                                   p.drawRoundedRect(QRectF(14, 19, 36, 26), 4, 4);
                                   p.drawPolyline(QPolygonF({QPointF(15, 21), QPointF(32, 34), QPointF(49, 21)}));
                                 })},
      {"Texteditor", sampleIcon(QColor(0xFA, 0xFA, 0xF7), QColor(0xD8, 0xD8, 0xD2),
                                [](QPainter& p) {
                                  p.setPen(QPen(QColor(0x55, 0x5A, 0x64), 4, Qt::SolidLine, Qt::RoundCap));
                                  // Text lines at y = 20, 28, 36 and 44; the last one stops at x =
                                  // 36 to look like the end of a paragraph.
                                  for (int i = 0; i < 4; ++i) {
                                    const double y = 20 + i * 8;
                                    p.drawLine(QPointF(16, y), QPointF(i == 3 ? 36 : 48, y));
                                  }
                                })},
  };
}

TargetList::Row sampleRow(std::string title, TargetList::Kind kind, bool current) {
  TargetList::Row row;
  row.title = std::move(title);
  row.kind = std::move(kind);
  row.current = current;
  return row;
}

// Answers at once with an empty result, so the sample branches need no real source of rows.
const TargetList::Loader kNoRows = [](const TargetList::Completion& done) { done({}); };

std::vector<TargetList::Column> sampleColumns() {
  TargetList::Rows apps;
  for (SampleApp& app : sampleApps()) {
    // `apps` is still empty when the first row is built, so exactly the first application is
    // marked as current.
    apps.push_back(sampleRow(app.name, TargetList::Branch{kNoRows}, apps.empty()));
    apps.back().icon = std::move(app.icon);
  }
  // The list's own rows and title in the interface's language, as the target list words them.
  TargetList::Row cursor = sampleRow(core::T(core::LS("Wo der Cursor gerade blinkt")), TargetList::Cursor{}, false);
  cursor.symbol = "input-mouse-click";
  TargetList::Column first;
  first.title = "Apps";
  first.rows = TargetList::numbered(std::move(apps), std::move(cursor));
  // Taken after numbered() has built the final rows, because the open row is matched by id. The
  // first application is thus shown open, with the second column as its content.
  first.openRow = first.rows.front().id;

  TargetList::Rows sessions;
  for (const char* name : {"website-relaunch", "dotfiles", "newsletter", "notes", "tax-2026"}) {
    // The size is 1 when the second name is reached, so "dotfiles" carries the check mark.
    sessions.push_back(sampleRow(name, TargetList::Cursor{}, sessions.size() == 1));
    sessions.back().symbol = "speech-bubble";
  }
  TargetList::Row older =
      sampleRow(core::T(core::LS("Ältere Sitzungen (%1)", 187)), TargetList::Branch{kNoRows}, false);
  older.symbol = "document-open-recent";
  TargetList::Column second;
  second.title = "Claude";
  second.rows = TargetList::numbered(std::move(sessions), std::move(older));
  return {std::move(first), std::move(second)};
}

}  // namespace

// Opens the list twice, once for each key, since both keys are expected to close the panel. A step
// that fails turns its own part of the line into "FALSCH" and doesn't stop the rest, so a line is
// printed even when no panel came up.
std::string keyTest(Scheduler& scheduler, const std::function<void(std::string_view)>& print) {
  TargetList::testOrigin = Point{-20000, -20000};
  // A start value that no check accepts: "Cursor" can then only come from the pick callback, which
  // receives an empty target for the cursor row.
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
  // The cast gives null when the list has no panel or one of another type; the key steps are then
  // skipped and their checks stay false. The same pointer serves both rounds, so the list must
  // keep its panel object between them.
  auto* panel = dynamic_cast<QtPickerPanel*>(list->panel());
  const bool opened = panel != nullptr && panel->isVisible();

  bool escClosed = false;
  if (panel != nullptr) {
    press(panel->widget(), Qt::Key_Escape, kEscapeScanCode, QStringLiteral("\x1b"));
    escClosed = !panel->isVisible() && cancelled;
  }
  bool zeroPicked = false;
  openIt();
  // Clears what the esc round left behind, so that the check below sees only a cancel caused by
  // the 0 key.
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
  // The callbacks hold references to the local variables above, so the list has to go before they
  // do.
  list.reset();
  return line;
}

// No pointer event reaches this view, so the picture shows no hover highlight, and no hover work
// is scheduled.
QImage renderSnapshot(double scale) {
  VirtualScheduler scheduler;
  TargetList list;
  list.setContent(core::T(core::LS("Wohin soll Aufnahme %1?", 2)), sampleColumns(), 1);
  // The view measures the header, which may widen the panel.
  QtTextMeasurer measurer;
  const PickerView view(list, scheduler, measurer);
  // Read after the view exists: its constructor gives the list the function that measures the
  // header, and the width can depend on it.
  const Size size = list.size();
  constexpr double kMargin = 24;
  const double width = size.width + 2 * kMargin;
  const double height = size.height + 2 * kMargin;
  QImage image = snapshotBackdrop(width, height, scale);
  QPainter p(&image);
  p.translate(kMargin, kMargin);
  PickerPainter painter;
  painter.paint(p, view.describe(), controlAppearance(), false);
  p.end();
  return image;
}

// Encodes into memory first, so a null image or a failed encoding returns before any file is
// touched. At scale 2 the 620 × 300 points become 1240 × 600 pixels. The result of the write is
// deliberately dropped.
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
