// The floating field's Qt panels on the test desktop, as a user sees them beside the Qt fixture
// application: the field never takes the focus, stays above the application and on every workspace, a
// real click on a band switch acts while typing still reaches the application, the tip lets clicks
// through to the window below, the field takes clicks only within its outline at every size, and the panel
// stands where the placement puts it inside the work area.
#include "app/field/qt/QtFieldPanel.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <QRegion>
#include <QScreen>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/base/QtScheduler.h"
#include "app/field/FieldController.h"
#include "app/field/FieldSelfTest.h"
#include "app/field/data/FieldPlacement.h"
#include "app/model/Settings.h"
#include "app/theme/Theme.h"
#include "platform/desktop/x11/InputShape.h"
#include "platform/desktop/x11/X11Connection.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;
using testsupport::FixtureProcess;
using testsupport::runOn;
using testsupport::TestDesktop;

// Qt on the test desktop's display: set before the one application of this program is made.
void useDesktop(const TestDesktop& desktop) {
  setenv("DISPLAY", desktop.display.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", desktop.bus.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  testing_field::qtApp();
}

std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

class PanelOnDesktop : public ::testing::Test {
 protected:
  PanelOnDesktop() : defaults_(folder_ / "defaults.json"), settings_(defaults_) {}

  void SetUp() override {
    std::string why;
    found_ = TestDesktop::fromEnvironment(why);
    if (!found_) return;
    useDesktop(*found_);
    settings_.autoPaste.set(true);
    settings_.pressEnter.set(true);
  }

  std::unique_ptr<FieldController> makeField() {
    auto controller = std::make_unique<FieldController>(FieldControllerSeams{
        scheduler_, settings_, defaults_, qtFieldPanelMaker(FieldController::fieldPrefs(settings_)), qtFieldScreens,
        qtFieldPointer, [this](std::string_view l) { log_.emplace_back(l); }});
    controller->onSwitchChange = [this] { ++switches_; };
    return controller;
  }
  FieldShow converting() {
    FieldBand band;
    band.insertOn = [this] { return settings_.autoPaste.get(); };
    band.setInsert = [this](bool v) { settings_.autoPaste.set(v); };
    band.setEnter = [this](bool v) {
      enters_.push_back(v);
      settings_.pressEnter.set(v);
    };
    band.onCancel = [] {};
    FieldShow s;
    s.icon = "waveform";
    s.tint = Theme::dorv();
    s.title = "Wird umgewandelt …";
    s.subtitle = "Setz den Cursor ans Ziel";
    s.countdownEnd = scheduler_.now() + seconds(30);
    s.band = band;
    return s;
  }
  static QtFieldPanel& qt(FieldPanel* p) { return *dynamic_cast<QtFieldPanel*>(p); }
  static std::string windowOf(FieldPanel* p) { return std::to_string(qt(p).widget().winId()); }

  std::string run(std::vector<std::string> argv) {
    const auto r = runOn(*found_, argv);
    EXPECT_EQ(r.status, 0) << argv.front() << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.out;
    return r.out;
  }
  std::string active() { return firstLine(run({"xdotool", "getactivewindow"})); }
  // The managed windows from the bottom of the stack to its top, as decimal ids.
  std::vector<std::string> stacking() {
    const std::string out = run({"xprop", "-root", "-notype", "_NET_CLIENT_LIST_STACKING"});
    std::vector<std::string> ids;
    std::string token;
    // "_NET_CLIENT_LIST_STACKING: window id # 0x400003, 0x…"
    const auto hash = out.find('#');
    if (hash == std::string::npos) return ids;
    std::istringstream in(out.substr(hash + 1));
    while (std::getline(in, token, ',')) ids.push_back(std::to_string(std::stoul(token, nullptr, 16)));
    return ids;
  }
  static bool above(const std::vector<std::string>& stack, const std::string& top, const std::string& bottom) {
    const auto t = std::find(stack.begin(), stack.end(), top);
    const auto b = std::find(stack.begin(), stack.end(), bottom);
    return t != stack.end() && b != stack.end() && t > b;
  }
  // The absolute top-left corner of a window, from xwininfo.
  QPoint position(const std::string& window) {
    const std::string out = run({"xwininfo", "-id", window});
    auto field = [&](const std::string& name) {
      const auto at = out.find(name);
      return at == std::string::npos ? -1 : std::stoi(out.substr(at + name.size()));
    };
    return {field("Absolute upper-left X:"), field("Absolute upper-left Y:")};
  }
  bool viewable(const std::string& window) {
    return run({"xwininfo", "-id", window}).find("IsViewable") != std::string::npos;
  }
  // The work area, top-down: x, y, width, height.
  QRect workArea() {
    const std::string out = run({"xprop", "-root", "-notype", "_NET_WORKAREA"});
    int v[4] = {0, 0, 0, 0};
    std::istringstream in(out.substr(out.find('=') + 1));
    std::string token;
    for (int& x : v) {
      std::getline(in, token, ',');
      x = std::stoi(token);
    }
    return {v[0], v[1], v[2], v[3]};
  }

  std::optional<TestDesktop> found_;
  quindle::testing::TempFolder folder_{"field-x11"};
  platform::defaults::SettingsStore defaults_;
  Settings settings_;
  QtScheduler scheduler_;
  std::vector<std::string> log_;
  std::vector<bool> enters_;
  int switches_ = 0;
};

TEST_F(PanelOnDesktop, TheFieldNeverTakesTheFocusStaysAboveAndOnEveryWorkspace) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const auto app = FixtureProcess::start(desktop, {"Field Fixture", "fixture-field"});
  ASSERT_TRUE(app->activate());
  const auto controller = makeField();
  controller->show(converting());
  FieldSelfTest::runLoop(0.6);
  const std::string field = windowOf(controller->panel());
  EXPECT_TRUE(viewable(field));
  EXPECT_EQ(active(), app->window());
  EXPECT_TRUE(above(stacking(), field, app->window()));
  // What the window manager is told: a notification that takes no input, on every desktop.
  const std::string props =
      run({"xprop", "-id", field, "_NET_WM_WINDOW_TYPE", "WM_HINTS", "_NET_WM_DESKTOP", "_NET_WM_STATE"});
  EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_NOTIFICATION"), std::string::npos) << props;
  EXPECT_NE(props.find("Client accepts input or input focus: False"), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
  // Without a compositor the rounded corners are cut off by the window's shape.
  EXPECT_FALSE(qt(controller->panel()).widget().mask().isEmpty());

  run({"xdotool", "windowactivate", "--sync", app->window()});
  run({"xdotool", "windowraise", app->window()});
  FieldSelfTest::runLoop(0.3);
  EXPECT_TRUE(above(stacking(), field, app->window()));

  run({"xdotool", "set_desktop", "1"});
  FieldSelfTest::runLoop(0.3);
  EXPECT_EQ(firstLine(run({"xdotool", "get_desktop"})), "1");
  EXPECT_TRUE(viewable(field));
  run({"xdotool", "set_desktop", "0"});
  FieldSelfTest::runLoop(0.3);
  EXPECT_TRUE(viewable(field));
}

TEST_F(PanelOnDesktop, ARealClickOnEnterActsAndTypingStillReachesTheApplication) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const auto app = FixtureProcess::start(desktop, {"Field Click Fixture", "fixture-field-click"});
  ASSERT_TRUE(app->activate());
  const auto controller = makeField();
  controller->show(converting());
  FieldSelfTest::runLoop(0.6);
  const QPoint corner = position(windowOf(controller->panel()));
  const int height = qt(controller->panel()).widget().height();
  // The Enter switch at (220, 29) of the field, counted from its bottom left.
  run({"xdotool", "mousemove", std::to_string(corner.x() + 220), std::to_string(corner.y() + height - 29), "click",
       "1"});
  FieldSelfTest::runLoop(0.5);
  EXPECT_EQ(enters_, std::vector<bool>{false});
  EXPECT_EQ(switches_, 1);
  EXPECT_EQ(active(), app->window());
  run({"xdotool", "type", "--delay", "20", "abc"});
  EXPECT_TRUE(app->waitForText("line", "abc", 3s));
}

TEST_F(PanelOnDesktop, AClickOnTheTipReachesTheWindowBelow) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const auto app = FixtureProcess::start(desktop, {"Field Tip Fixture", "fixture-field-tip"});
  ASSERT_TRUE(app->activate());
  // Docked at the middle of the right edge, the field leaves room for the fixture's window under its tip.
  settings_.hudAnchor.set("r");
  const auto controller = makeField();
  controller->show(converting());
  FieldSelfTest::runLoop(0.4);
  controller->showTip(FieldSelfTest::holdTipText());
  FieldSelfTest::runLoop(0.6);
  ASSERT_NE(controller->tipPanel(), nullptr);
  const std::string tip = windowOf(controller->tipPanel());
  ASSERT_TRUE(viewable(tip));
  const QPoint t = position(tip);
  const QPoint centre(t.x() + 220, t.y() + 50);
  // The fixture's text area (the lower part of its window) under the tip's centre.
  run({"xdotool", "windowmove", "--sync", app->window(), std::to_string(centre.x() - 240),
       std::to_string(centre.y() - 250)});
  FieldSelfTest::runLoop(0.3);
  run({"xdotool", "mousemove", "--sync", std::to_string(centre.x()), std::to_string(centre.y())});
  // The pointer is over the application's window, not over the tip: the tip has no input area.
  const std::string under = run({"xdotool", "getmouselocation", "--shell"});
  EXPECT_EQ(under.find("WINDOW=" + tip + "\n"), std::string::npos) << under;
  run({"xdotool", "click", "1"});
  FieldSelfTest::runLoop(0.3);
  std::cerr << "DEBUG " << under << " tip " << tip << " t " << t.x() << "," << t.y() << " app "
            << position(app->window()).x() << "," << position(app->window()).y() << "\n";
  run({"xdotool", "type", "--delay", "20", "x"});
  EXPECT_TRUE(app->waitForText("area", "x", 3s));
  EXPECT_FALSE(app->text("line").has_value());
}

TEST_F(PanelOnDesktop, TheFieldStandsAtItsAnchorInsideTheWorkArea) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  (void)desktop;
  const QRect work = workArea();
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  // The tray takes its strip off the work area, and Qt's available geometry follows it.
  EXPECT_EQ(screen->availableGeometry(), work);
  EXPECT_NE(work, screen->geometry());
  const auto controller = makeField();
  for (const char* anchor : {"br", "t"}) {
    SCOPED_TRACE(anchor);
    settings_.hudAnchor.set(anchor);
    controller->show(converting());
    FieldSelfTest::runLoop(0.5);
    const QWidget& w = qt(controller->panel()).widget();
    const double screenHeight = screen->geometry().height();
    const Rect visible = flipRect(makeRect(work.x(), work.y(), work.width(), work.height()), screenHeight);
    const Point origin = FieldPlacement::origin(anchor, {double(w.width()), double(w.height())}, visible);
    const QPoint want(static_cast<int>(std::lround(origin.x)),
                      static_cast<int>(std::lround(screenHeight - origin.y - w.height())));
    const QPoint got = position(windowOf(controller->panel()));
    EXPECT_LE(std::abs(got.x() - want.x()), 1) << got.x() << " " << want.x();
    EXPECT_LE(std::abs(got.y() - want.y()), 1) << got.y() << " " << want.y();
  }
}

// The field's window takes clicks only where the field draws: its input shape is the rounded outline, as
// large as the window in every form the field takes and after each change between them (the server never
// resizes an input shape with its window, so a stale one leaves the bottom rows, where the buttons are, to
// the window beneath), and the pixels beside the rounded corners are left to the window beneath.
TEST_F(PanelOnDesktop, TheFieldTakesClicksWithinItsOutlineInEveryFormAndAfterEveryChange) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  std::string why;
  const auto x = platform::desktop::x11::X11Connection::open(desktop.display, why);
  ASSERT_TRUE(x) << why;
  const auto controller = makeField();
  const FieldShow shown = converting();
  controller->show(shown);
  FieldSelfTest::runLoop(0.4);
  struct Form {
    const char* name;
    std::function<void()> take;
    bool resizes = true;
  };
  const std::vector<Form> forms = {
      {"wide", [] {}},
      {"bar",
       [&] {
         settings_.hudMinimized.set(true);
         controller->redraw();
       }},
      {"tall", [&] { controller->setLayout("tall"); }},
      {"square", [&] { controller->setLayout("square"); }},
      {"wide again", [&] { controller->setLayout("wide"); }},
      {"wide, shown again after hiding",
       [&] {
         controller->hide();
         FieldSelfTest::runLoop(0.6);
         controller->show(shown);
       },
       false},
  };
  QSize before;
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    form.take();
    FieldSelfTest::runLoop(0.4);
    const QWidget& w = qt(controller->panel()).widget();
    ASSERT_TRUE(viewable(windowOf(controller->panel())));
    if (form.resizes) EXPECT_NE(w.size(), before) << "each form has a size of its own";
    before = w.size();
    const auto shape = platform::desktop::x11::inputShape(*x, static_cast<unsigned long>(w.winId()));
    ASSERT_TRUE(shape);
    QRegion takes;
    for (const auto& r : *shape) takes += QRect(r.x, r.y, r.width, r.height);
    EXPECT_EQ(takes.boundingRect(), QRect(QPoint(0, 0), w.size()));
    const int right = w.width() - 1;
    const int bottom = w.height() - 1;
    for (const QPoint corner : {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)})
      EXPECT_FALSE(takes.contains(corner)) << corner.x() << "," << corner.y();
    // The middle, and the bottom row's middle, where the band's buttons are.
    EXPECT_TRUE(takes.contains(QPoint(w.width() / 2, w.height() / 2)));
    EXPECT_TRUE(takes.contains(QPoint(w.width() / 2, bottom - 1)));
  }
}

TEST_F(PanelOnDesktop, TheClickSelfTestPassesOnTheDesktop) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const auto app = FixtureProcess::start(desktop, {"Field Selftest Fixture", "fixture-field-selftest"});
  ASSERT_TRUE(app->activate());
  std::vector<std::string> lines;
  FieldSelfTest::clickTest({settings_, defaults_, [&](std::string_view l) { lines.emplace_back(l); }, nullptr});
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "[windowtest] hud band: Enter ok, Einfügen ok, Abbrechen ok, daneben ok, panel became key: false",
                "[windowtest] tip visible true, directly below field true, clicks pass through true, became "
                "key false",
                "[windowtest] tip after hide visible: false",
                "[windowtest] hud drag: ok",
                "[windowtest] hud close x: ok",
            }));
  EXPECT_EQ(active(), app->window());
  EXPECT_TRUE(settings_.autoPaste.get());
  EXPECT_TRUE(settings_.pressEnter.get());
  EXPECT_EQ(settings_.hudAnchor.get(), "");
}

}  // namespace
}  // namespace quindle::app
