// The target picker on the test desktop beside the Qt fixture application, driven by real keys and
// clicks through xdotool: opening it leaves the fixture active and focused, the digit keys reach the
// picker only while it is open (through the hold-key listener's grabs), a click on a row picks it without
// a focus change, a click outside cancels and still reaches the fixture, resting on a branch opens it,
// and closing leaves no grab behind.
#include "app/picker/QtPickerPanel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/base/QtScheduler.h"
#include "app/field/FieldSelfTest.h"
#include "app/keys/PushToTalk.h"
#include "app/model/Settings.h"
#include "app/picker/PickerDesktop.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using testsupport::FixtureProcess;
using testsupport::runOn;
using testsupport::TestDesktop;

std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

TargetList::Row leaf(std::string title) {
  TargetList::Row row;
  row.title = std::move(title);
  DictationTarget target;
  target.appName = row.title;
  row.kind = TargetList::Leaf{target};
  return row;
}

class PickerOnDesktop : public ::testing::Test {
 protected:
  PickerOnDesktop() : defaults_(folder_ / "defaults.json"), settings_(defaults_) {}

  void SetUp() override {
    std::string why;
    found_ = TestDesktop::fromEnvironment(why);
    if (!found_) return;
    setenv("DISPLAY", found_->display.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", found_->bus.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    testing_field::qtApp();
    keys_ = std::make_unique<PushToTalk>(scheduler_, settings_, found_->display, [](std::string_view) {});
    keys_->pickerKey = [this](int code) { return list_->key(code); };
    keys_->pickerKeys = [this] { return list_->wantedKeys(); };
    list_ = std::make_unique<TargetList>(
        qtPickerDesktop(scheduler_, found_->display, [this] { keys_->refresh(); }), [](const auto& current) {
          TargetList::Rows rows;
          for (int i = 1; i <= 9; ++i) rows.push_back(leaf("Zeile " + std::to_string(i)));
          TargetList::Row branch;
          branch.title = "Zweig";
          branch.kind = TargetList::Branch{
              [](const TargetList::Completion& done) { done(TargetList::numbered({leaf("Blatt")})); }};
          rows.insert(rows.begin(), branch);
          return TargetList::numbered(std::move(rows), TargetList::cursorRow(!current.has_value()));
        });
    // The key tap acts through the one shared listener, as in the application.
    PushToTalk::shared = keys_.get();
    keys_->install();
  }
  void TearDown() override {
    list_.reset();
    PushToTalk::shared = nullptr;
    keys_.reset();
  }

  void open() {
    list_->open(
        "Wohin?", std::nullopt, std::nullopt,
        [this](std::optional<DictationTarget> t) { picks_.push_back(t ? t->appName : "Cursor"); },
        [this] { ++cancels_; });
    FieldSelfTest::runLoop(0.4);
  }
  bool until(const std::function<bool()>& done, double seconds = 3) {
    for (int i = 0; i < static_cast<int>(seconds * 50); ++i) {
      if (done()) return true;
      FieldSelfTest::runLoop(0.02);
    }
    return done();
  }
  std::string run(std::vector<std::string> argv) {
    const auto r = runOn(*found_, argv);
    EXPECT_EQ(r.status, 0) << argv.front() << ": " << r.out;
    return r.out;
  }
  std::string active() { return firstLine(run({"xdotool", "getactivewindow"})); }
  QtPickerPanel& panel() { return *dynamic_cast<QtPickerPanel*>(list_->panel()); }
  // The screen point (top-down) of the middle of a row of the panel.
  std::pair<int, int> rowOnScreen(const std::string& id) {
    auto& widget = panel().widget();
    const auto d = widget.view().describe();
    const FieldElement* e = d.field.find(id);
    EXPECT_NE(e, nullptr) << id;
    if (e == nullptr) return {0, 0};
    const QPoint global = widget.mapToGlobal(
        QPoint(static_cast<int>(e->frame.midX()), static_cast<int>(d.field.size.height - e->frame.midY())));
    return {global.x(), global.y()};
  }
  void moveTo(std::pair<int, int> p) {
    run({"xdotool", "mousemove", std::to_string(p.first), std::to_string(p.second)});
  }

  std::optional<TestDesktop> found_;
  quindle::testing::TempFolder folder_{"picker-x11"};
  platform::defaults::SettingsStore defaults_;
  Settings settings_;
  QtScheduler scheduler_;
  std::unique_ptr<PushToTalk> keys_;
  std::unique_ptr<TargetList> list_;
  std::vector<std::string> picks_;
  int cancels_ = 0;
};

TEST_F(PickerOnDesktop, KeysReachThePickerOnlyWhileItIsOpenAndTheFocusStays) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const auto app = FixtureProcess::start(desktop, {"Picker Fixture", "fixture-picker"});
  ASSERT_TRUE(app->activate());
  ASSERT_TRUE(keys_->tapInstalled());
  EXPECT_TRUE(keys_->grabbedKeys().empty());

  open();
  EXPECT_TRUE(panel().isVisible());
  EXPECT_EQ(active(), app->window()) << "opening the picker took the active window";
  // Its pictures were made before the window showed: every frame of the window was a copy of them.
  const PickerPainter& painter = panel().widget().painter();
  EXPECT_EQ(painter.wholesMade(), 1u);
  EXPECT_GE(painter.framesCopied(), 1u);
  EXPECT_EQ(painter.framesPaintedStraight(), 0u);
  EXPECT_FALSE(keys_->grabbedKeys().empty());
  // Letters are not the picker's: they still reach the fixture's field.
  run({"xdotool", "type", "--delay", "20", "abc"});
  EXPECT_TRUE(app->waitForText("line", "abc"));

  run({"xdotool", "key", "0"});
  EXPECT_TRUE(until([&] { return !picks_.empty(); }));
  EXPECT_EQ(picks_, std::vector<std::string>{"Cursor"});
  EXPECT_FALSE(panel().isVisible());
  EXPECT_TRUE(keys_->grabbedKeys().empty()) << "a grab was left after closing";

  // Keypad 8 with NumLock off is KP_Up, the same key: row 8 (the branch is row 1).
  open();
  run({"xdotool", "key", "KP_Up"});
  EXPECT_TRUE(until([&] { return picks_.size() == 2; }));
  EXPECT_EQ(picks_.back(), "Zeile 7");

  // esc cancels; then a digit goes to the fixture again.
  open();
  run({"xdotool", "key", "Escape"});
  EXPECT_TRUE(until([&] { return cancels_ == 1; }));
  EXPECT_TRUE(keys_->grabbedKeys().empty());
  run({"xdotool", "type", "--delay", "20", "0"});
  EXPECT_TRUE(app->waitForText("line", "abc0"));
  EXPECT_EQ(active(), app->window());
}

TEST_F(PickerOnDesktop, ClicksOnARowPickOutsideCancelAndRestingOpensABranch) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const auto app = FixtureProcess::start(desktop, {"Picker Click Fixture", "fixture-picker-click"});
  ASSERT_TRUE(app->activate());

  open();
  moveTo(rowOnScreen("column.0.row.2"));
  run({"xdotool", "click", "1"});
  EXPECT_TRUE(until([&] { return !picks_.empty(); }));
  EXPECT_EQ(picks_, std::vector<std::string>{"Zeile 2"});
  EXPECT_EQ(active(), app->window()) << "a click on the picker took the active window";

  // Resting on the branch row opens it; passing over it for 0.1 s does not.
  open();
  // The pointer rests on the branch from before the first move until the second is seen, at the latest when
  // the loop runs again: only when that was shorter than the delay must the branch stay closed (a loaded
  // machine may take longer than the delay to start the second xdotool).
  const auto passing = std::chrono::steady_clock::now();
  moveTo(rowOnScreen("column.0.row.0"));
  FieldSelfTest::runLoop(0.1);
  moveTo(rowOnScreen("column.0.row.3"));
  const bool passedQuickly = std::chrono::steady_clock::now() - passing < PickerView::kHoverDelay;
  FieldSelfTest::runLoop(0.6);
  if (passedQuickly) EXPECT_EQ(list_->columns().size(), 1u);
  moveTo(rowOnScreen("column.0.row.0"));
  EXPECT_TRUE(until([&] { return list_->columns().size() == 2; }, 2));

  // A click on the fixture's field: the picker cancels and the field still gets the click (its text
  // cursor there lets typing arrive).
  run({"xdotool", "mousemove", "--window", app->window(), "60", "20", "click", "1"});
  EXPECT_TRUE(until([&] { return cancels_ == 1; }));
  EXPECT_FALSE(panel().isVisible());
  EXPECT_EQ(active(), app->window());
  run({"xdotool", "type", "--delay", "20", "xy"});
  EXPECT_TRUE(app->waitForText("line", "xy"));
  EXPECT_FALSE(list_->watchingClicks());
}

}  // namespace
}  // namespace quindle::app
