/*
 * Drives a real field controller with synthetic mouse events and judges it by what changes: two
 * preferences, two counters and the panel's frame, visibility and opacity. One controller and one
 * panel live through the whole click test, so each check starts from the state the previous one
 * left and the order matters. Every pause runs the Qt event loop, which lets timers and fades go
 * on between the steps. The picture functions share png() and write a file only when it returns
 * bytes.
 */
#include "app/field/FieldSelfTest.h"

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "app/base/KeyNames.h"
#include "app/base/QtScheduler.h"
#include "app/field/FieldController.h"
#include "app/field/FieldSnapshot.h"
#include "app/field/data/FieldPlacement.h"
#include "app/field/data/FieldTexts.h"
#include "app/field/qt/QtFieldPanel.h"
#include "app/model/Settings.h"
#include "app/theme/Theme.h"
#include "core/L10n.h"
#include "platform/foundation/files/AtomicFile.h"

namespace quindle::app::FieldSelfTest {
namespace {

const char* word(bool b) { return b ? "true" : "false"; }

// A left click as the window system delivers it, at a point of the panel (origin at its bottom left).
void clickPanel(QtFieldPanel& panel, Point at) {
  QWidget& w = panel.widget();
  // Panel points count upwards from the bottom edge, Qt's widget points downwards from the top: in
  // a widget 100 high, y = 29 becomes 71.
  const QPointF local(at.x, w.height() - at.y);
  const QPointF global = w.mapToGlobal(local);
  QMouseEvent down(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &down);
  // The release names the left button as its cause but reports no button as still held, as Qt does
  // for a real click.
  QMouseEvent up(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &up);
}

// The name of a countdown picture: its index and its moment with at least one fractional digit.
std::string countdownName(int index, double t) {
  // Index 1 at 2.5 seconds gives "countdown_1_2.5s.png".
  char moment[32];
  std::snprintf(moment, sizeof moment, "%.1f", t);
  return "countdown_" + std::to_string(index) + "_" + moment + "s.png";
}

// An image that cannot be encoded gives an empty string, which the callers take as "write
// nothing".
std::string png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return {};
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

}  // namespace

void runLoop(double seconds) {
  QEventLoop loop;
  // Rounded rather than cut off, so that a product just below a whole number does not lose a
  // millisecond. The timer is armed before exec(), which returns only once quit() is called.
  QTimer::singleShot(static_cast<int>(std::lround(seconds * 1000)), &loop, &QEventLoop::quit);
  loop.exec();
}

Clock realClock() {
  return {[] { return FieldContent::TimePoint::clock::now(); }, [](double s) { runLoop(s); }};
}

// The click test and the documentation picture both take the tip from here, so they show the same
// words; %1 becomes the hotkey's name.
std::string holdTipText() {
  return core::T(
      core::LS("Woanders am Schreiben? «Einfügen» aus: der Text wird nur kopiert. «Abbrechen»: weg damit. Nochmals %1: "
               "neue Aufnahme, dieser Text kommt trotzdem an den Cursor.",
               KeyNames::hotKeyName()));
}

// A failed check only prints its result and the test goes on; a missing panel alone ends it early.
void clickTest(const Context& c) {
  Settings& settings = c.settings;
  // Remembered so that both ways out can put them back. The test starts with both switched on, so
  // that a click that works shows as a switch turned off.
  const bool autoPaste = settings.autoPaste.get();
  const bool pressEnter = settings.pressEnter.get();
  settings.autoPaste.set(true);
  settings.pressEnter.set(true);

  // Declared before the controller and therefore destroyed after it, because the closures handed
  // to it refer to these counters.
  int switches = 0;
  int cancels = 0;
  QtScheduler scheduler;
  FieldController controller({scheduler, settings, c.defaults, qtFieldPanelMaker(FieldController::fieldPrefs(settings)),
                              qtFieldScreens, qtFieldPointer, c.log});
  controller.onSwitchChange = [&] { ++switches; };

  FieldBand band;
  band.insertOn = [&] { return settings.autoPaste.get(); };
  band.setInsert = [&](bool v) { settings.autoPaste.set(v); };
  band.setEnter = [&](bool v) { settings.pressEnter.set(v); };
  band.onCancel = [&] { ++cancels; };

  FieldShow show;
  show.icon = "waveform";
  show.tint = Theme::dorv();
  show.title = core::T("Wird umgewandelt …");
  show.subtitle = core::T("Setz den Cursor ans Ziel");
  // The waits below add up to 2.9 s (0.5 + 4 × 0.3 + 0.4 + 0.3 + 0.5), well inside these nine
  // seconds, so the countdown does not run out under the checks.
  show.countdownEnd = scheduler.now() + seconds(9);
  show.band = band;
  controller.show(show);

  // The clicks need the Qt widget behind the panel; the cast gives null both for no panel and for
  // a panel of another kind.
  auto* panel = dynamic_cast<QtFieldPanel*>(controller.panel());
  if (panel == nullptr) {
    c.print("[windowtest] hud band FAILED: no panel");
    settings.autoPaste.set(autoPaste);
    settings.pressEnter.set(pressEnter);
    return;
  }
  // The field stays where show() put it: on screen, so that the tip below it can be checked too.
  runLoop(0.5);

  // The click points repeat the band's layout: 12 points of margin, 8 between the parts, and half
  // a part's width to reach its middle. A change to that layout must be followed here.
  const auto& widths = FieldContent::partWidths;
  auto clickAt = [&](Point p) {
    clickPanel(*panel, p);
    runLoop(0.3);
  };
  // Enter is clicked first, because its check also wants automatic pasting still on, which the
  // next click turns off.
  clickAt({12 + widths[0] + 8 + widths[1] / 2, 29});
  const bool enterOk = !settings.pressEnter.get() && settings.autoPaste.get();
  clickAt({83, 29});
  const bool pasteOk = !settings.autoPaste.get();
  clickAt({12 + widths[0] + 8 + widths[1] + 8 + widths[2] / 2, 29});
  const bool cancelOk = cancels == 1;
  // A click 30 points below the top edge must hit no control. The totals prove it: still one
  // cancel and two switch changes from the three clicks before.
  clickAt({40, panel->frame().size.height - 30});
  const std::string beside = cancels == 1 && switches == 2 ? std::string("ok")
                                                           : "FALSCH (" + std::to_string(switches) + " Wechsel, " +
                                                                 std::to_string(cancels) + " Abbrüche)";
  auto result = [](bool ok) { return std::string(ok ? "ok" : "FALSCH"); };
  c.print("[windowtest] hud band: Enter " + result(enterOk) + ", Einfügen " + result(pasteOk) + ", Abbrechen " +
          result(cancelOk) + ", daneben " + beside + ", panel became key: " + word(panel->isKey()));

  // The tip needs room below the field: a field docked at the bottom edge is checked at the top centre.
  const Rect field = panel->frame();
  // With a visible area that starts at y = 40, a field whose lower edge is at 134 or below is
  // moved up.
  if (const auto screen = panel->screen(); screen && field.minY() - 94 <= screen->visibleFrame.minY()) {
    panel->setOrigin(FieldPlacement::topCentre(field.size, screen->visibleFrame));
  }
  controller.showTip(holdTipText());
  runLoop(0.4);
  if (FieldPanel* tip = controller.tipPanel(); tip == nullptr) {
    c.print("[windowtest] tip FAILED: no panel");
  } else {
    const Rect f = panel->frame();
    const Rect t = tip->frame();
    // y grows upwards, so the tip's upper edge may lie at most 4 points under the field's lower
    // edge: for a field ending at 500, from 496 to 500.
    const bool below = t.maxY() <= f.minY() && t.maxY() >= f.minY() - 4;
    c.print(std::string("[windowtest] tip visible ") + word(tip->isVisible()) + ", directly below field " +
            word(below) + ", clicks pass through " + word(tip->ignoresMouseEvents()) + ", became key " +
            word(tip->isKey()));
    if (tip->isVisible()) tip->hide();
    c.print(std::string("[windowtest] tip after hide visible: ") + word(tip->isVisible()));
  }

  // The checks that follow look only at the panel, so the preferences can go back already.
  settings.autoPaste.set(autoPaste);
  settings.pressEnter.set(pressEnter);

  // A drag that never ends: nothing is docked or stored.
  const Point before = panel->frame().origin;
  // The first call records where the drag began. Shifting that recorded start by -60 and +25 looks
  // to the second call like a pointer moved by +60 and -25, so the panel has to follow by that
  // much, give or take a point. The real pointer is not needed.
  controller.dragged(false);
  if (controller.dragMouseStart)
    controller.dragMouseStart = Point{controller.dragMouseStart->x - 60, controller.dragMouseStart->y + 25};
  controller.dragged(false);
  const Point after = panel->frame().origin;
  const bool dragOk = std::abs(after.x - before.x - 60) <= 1 && std::abs(after.y - before.y + 25) <= 1;
  controller.dragMouseStart.reset();
  controller.dragOriginStart.reset();
  c.print(std::string("[windowtest] hud drag: ") + (dragOk ? "ok" : "FALSCH"));

  // The close button where the field laid it out.
  panel->setAlpha(1);
  panel->raise();
  // Without a close element nothing is clicked, the panel stays up and the check reports the
  // failure.
  const FieldElement* close = panel->widget().description().find("close");
  if (close != nullptr) clickPanel(*panel, close->frame.center());
  runLoop(0.3);
  runLoop(0.5);
  // The field may still be fading out after 0.8 s, so an almost transparent panel counts as closed
  // too.
  const bool closed = !panel->isVisible() || panel->alpha() < 0.1;
  c.print(std::string("[windowtest] hud close x: ") + (closed ? "ok" : "FALSCH"));
  panel->hide();
}

void countdownTest(const Context& c, const std::filesystem::path& folder, const Clock& clock) {
  FieldContent view;
  view.icon = "waveform";
  view.tint = Theme::dorv();
  view.title = core::T("Wird umgewandelt …");
  view.subtitle = core::T("Setz den Cursor ans Ziel");
  view.countdownEnd = clock.now() + seconds(4);
  view.mode = FieldMode::wide;
  // All three pictures are measured against this one end. At 0.5, 2.5 and 4.8 s there are 3.5, 1.5
  // and -0.8 s left, so the last one shows the field after the countdown has run out.
  const auto end = *view.countdownEnd;

  // Hosted like the field, never shown: the pictures come from its drawing.
  FieldWidget host(FieldController::fieldPrefs(c.settings));
  host.setField(view, remainingSeconds(end - clock.now()));
  host.setFixedSize(440, 68);
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double ratio = screen != nullptr ? screen->devicePixelRatio() : 1;

  const double moments[] = {0.5, 2.5, 4.8};
  double previous = 0;
  for (int i = 0; i < 3; ++i) {
    // The moments count from the start, so only the difference is waited: 0.5, then 2.0, then 2.3
    // s.
    clock.wait(moments[i] - previous);
    previous = moments[i];
    host.setRemaining(remainingSeconds(end - clock.now()));
    FieldPaintState state;
    state.appearance = Palette::current().appearance(systemAppearance());
    state.tint = view.tint;
    const std::string bytes = png(renderField(host.description(), state, ratio));
    // A missing folder or a full disk leaves no picture, and no half-written one.
    if (!bytes.empty()) (void)platform::files::tryWriteFileAtomically(folder / countdownName(i, moments[i]), bytes);
  }
  c.print("[windowtest] countdown pictures in " + folder.string());
}

void snapshot(const std::filesystem::path& folder) {
  const std::string bytes = snapshotPNG();
  // Leaves a picture from an earlier run in place when none could be made.
  if (bytes.empty()) return;
  (void)platform::files::tryWriteFileAtomically(folder / "12_einblendungen.png", bytes);
}

std::string snapshotPNG() { return png(renderSnapshot(2)); }

}  // namespace quindle::app::FieldSelfTest
