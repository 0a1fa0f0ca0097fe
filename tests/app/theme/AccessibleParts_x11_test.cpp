// A painted widget on the test desktop, with Qt's accessibility on as a screen reader turns it on: each
// paint tells what changed since the last one (a name, a state, an element come or gone) and nothing when
// nothing did; heard through Qt's update handler in place of the bus.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QAccessible>
#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/theme/AccessibleParts.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/app/theme/PaintedWidget.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::app {
namespace {

using namespace testing_accessible;

std::vector<Heard> events;

std::size_t count(QAccessible::Event type, const QString& name) {
  std::size_t n = 0;
  for (const Heard& h : events) n += h.type == type && h.name == name ? 1 : 0;
  return n;
}

// The bridge turns Qt's accessibility on once it is on the bus. Up to thirty seconds in real time: the
// events come when they come, and processEvents returns at once when none is waiting.
void waitUntilAccessibilityIsOn() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!QAccessible::isActive() && std::chrono::steady_clock::now() < until) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(AccessiblePartsOnTheDesktop, EachPaintTellsWhatChanged) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  // The query side points this process at the desktop's display and bus first.
  (void)testsupport::elementNamed(desktop, ::getpid(), "");
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
  testing_field::qtApp();
  heard = &events;
  const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(listen);
  Shown shown;
  Painted widget;
  QAccessibleInterface* iface = heardAs(widget, shown);
  QAccessibleInterface* first = iface->child(0);
  ASSERT_NE(first, nullptr);
  const QAccessible::Id firstId = QAccessible::uniqueId(first);
  paint(widget);
  waitUntilAccessibilityIsOn();
  ASSERT_TRUE(QAccessible::isActive());
  paint(widget);  // the first paint heard: what is said now, nothing told
  events.clear();

  paint(widget);
  // Nothing the look says changed: nothing told of it (the window manager may still move the focus).
  for (const Heard& h : events) EXPECT_NE(h.type, QAccessible::NameChanged) << "nothing changed, nothing told";

  shown.title = "Neu";
  shown.on = true;
  paint(widget);
  EXPECT_EQ(count(QAccessible::NameChanged, "Neu"), 1u);
  EXPECT_GE(count(QAccessible::StateChanged, "Neu"), 1u);

  events.clear();
  shown.buttons = {"zwei", "drei"};
  paint(widget);
  // The gone element is heard going (by then it has no name) and forgotten after.
  EXPECT_EQ(count(QAccessible::ObjectDestroyed, QString()), 1u);
  EXPECT_EQ(count(QAccessible::ObjectCreated, "drei"), 1u);
  EXPECT_EQ(QAccessible::accessibleInterface(firstId), nullptr) << "the gone element's interface is let go";
  QAccessible::installUpdateHandler(previous);
  heard = nullptr;
}

// Paints the widget now, whether or not its window is on the screen yet (a repaint waits for that).
void paintNow(QWidget& widget) { (void)widget.grab(); }

// A status is said aloud on the bus only when it changes while the widget stays shown: not at the first
// paint, not again when nothing changed, not for the status a widget shows with when it appears anew (its
// showing is heard instead). Heard back from the bus by a listener of this process.
TEST(AccessiblePartsOnTheDesktop, ANewStatusIsAnnouncedOnlyWhileTheWidgetStaysShown) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  (void)testsupport::elementNamed(desktop, ::getpid(), "");
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
  testing_field::qtApp();
  Shown shown;
  Painted widget;
  (void)heardAs(widget, shown);
  widget.show();
  waitUntilAccessibilityIsOn();
  ASSERT_TRUE(QAccessible::isActive());
  testsupport::AnnouncementListener listener(desktop, false);
  ASSERT_TRUE(listener.listening());
  const auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& a : listener.heard()) out.push_back(a.text);
    return out;
  };
  const auto heardSoon = [&](std::size_t count) {
    return listener.waitFor([count](const auto& heard) { return heard.size() >= count; }, std::chrono::seconds(10));
  };
  paintNow(widget);  // the status it shows with

  shown.status = "Neu";
  paintNow(widget);
  ASSERT_TRUE(heardSoon(1)) << ::testing::PrintToString(texts());
  paintNow(widget);  // nothing changed
  widget.hide();
  shown.status = "Wieder da";
  widget.show();  // shown anew with it
  paintNow(widget);
  shown.status = "Weiter";
  paintNow(widget);
  ASSERT_TRUE(heardSoon(2)) << ::testing::PrintToString(texts());
  EXPECT_EQ(texts(), (std::vector<std::string>{"Neu", "Weiter"}));
}

}  // namespace
}  // namespace quindle::app
