#include "app/field/FieldController.h"
#include "app/field/FieldPort.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "app/model/Settings.h"
#include "app/theme/Theme.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "platform/foundation/json/Json.h"
#include "tests/app/field/FakePanel.h"
#include "tests/app/field/GermanInterface.h"

namespace quindle::app {
namespace {

using testing_field::FakePanel;

namespace fs = std::filesystem;
using Opt = std::optional<std::string>;

// The y axis points up. Placements at the top are measured from the second rectangle, whose top is
// at 875 rather than 900: a wide field 68 high with a margin of 10 stands at 875 - 68 - 10 = 797.
const FieldScreen kScreen{makeRect(0, 0, 1440, 900), makeRect(0, 0, 1440, 875)};

// Owns everything the controller is given. The tests reach the panels through raw pointers that
// the panel factory fills in.
class FieldControllerTest : public testing::Test {
 protected:
  // The folder name joins the process id and the test's name, so parallel runs and other tests do
  // not share stored settings. The initialisers build on one another: the store needs the folder,
  // the settings need the store.
  FieldControllerTest()
      : folder_(fs::path(testing::TempDir()) / ("field-controller-" + std::to_string(::getpid()) + "-" +
                                                testing::UnitTest::GetInstance()->current_test_info()->name())),
        defaults_(folder_ / "defaults.json"),
        settings_(defaults_) {
    // Screens and pointer are passed as functions, so a test can change the members between two
    // calls and the controller sees the new values.
    controller_ = std::make_unique<FieldController>(FieldControllerSeams{
        clock_, settings_, defaults_,
        [this](FieldPanel::Kind kind) {
          // The controller owns the panel; the fixture keeps a plain pointer, which dangles once
          // the controller is gone. Both kinds write to the same event list, told apart by the
          // prefix "field" or "tip".
          auto p =
              std::make_unique<FakePanel>(clock_, events_, kind == FieldPanel::Kind::field ? "field" : "tip", kScreen);
          (kind == FieldPanel::Kind::field ? field_ : tip_) = p.get();
          return p;
        },
        [this] { return screens_; }, [this] { return pointer_; },
        [this](std::string_view l) { log_.emplace_back(l); }});
    controller_->onSwitchChange = [this] { ++switchChanges_; };
  }
  ~FieldControllerTest() override { fs::remove_all(folder_); }

  // The smallest content to show: no band, no countdown and, unless a delay in seconds is given,
  // no automatic hide.
  FieldShow args(std::optional<double> autoHide = std::nullopt) {
    FieldShow a;
    a.icon = "waveform";
    a.tint = Theme::dorv();
    a.title = "Wird umgewandelt …";
    a.autoHideAfter = autoHide;
    return a;
  }
  // A band whose closures act on the fixture. The controller wraps them when it shows the field,
  // so calling them through view() also runs the controller's part, while insert_ and cancels_
  // tell whether the band's own part ran.
  FieldBand band() {
    FieldBand b;
    b.insertOn = [this] { return insert_; };
    b.setInsert = [this](bool v) { insert_ = v; };
    b.setEnter = [](bool) {};
    b.onCancel = [this] { ++cancels_; };
    return b;
  }
  void advance(double s) { clock_.advance(seconds(s)); }
  // The content drawn last, with the closures as the controller wrapped them. Needs a show
  // beforehand, as field_ is null until the panel is made.
  const FieldContent& view() { return *field_->view; }

  fs::path folder_;
  platform::defaults::SettingsStore defaults_;
  Settings settings_;
  VirtualScheduler clock_;
  std::vector<std::string> events_;
  std::vector<std::string> log_;
  std::vector<FieldScreen> screens_ = {kScreen};
  Point pointer_;
  FakePanel* field_ = nullptr;
  FakePanel* tip_ = nullptr;
  // Declared after the clock, settings and store it is built with, so it is destroyed before them.
  std::unique_ptr<FieldController> controller_;
  bool insert_ = true;
  int cancels_ = 0;
  // Counted by the controller's onSwitchChange, not by the band, so it tells which clicks the
  // controller takes for switch changes.
  int switchChanges_ = 0;
};

// The second show, at 1 s, has to drop the hide that the first one set for 3 s; otherwise the
// field would be gone long before the 60 s are over.
TEST_F(FieldControllerTest, ALaterShowWithoutDelayKeepsTheFieldUp) {
  controller_->show(args(3));
  advance(1);
  controller_->show(args());
  advance(60);
  EXPECT_TRUE(field_->visible);
  EXPECT_EQ(field_->alphaValue, 1);
}

// A switch click sets the hide to 4 s after the click, whatever the original delay was: shown with
// 3 s and clicked at 2 s, the field goes at 6 s and is off the screen once the 0.25 s fade has
// ended.
TEST_F(FieldControllerTest, SwitchClicksRearmTheHideOnlyWhenADelayWasSet) {
  FieldShow a = args(3);
  a.band = band();
  a.band->targetLabel = [] { return Opt("Terminal"); };
  a.band->pickTarget = [] {};
  a.band->setPaused = [](bool) {};
  controller_->show(a);
  advance(2);
  view().band->setInsert(false);
  EXPECT_FALSE(insert_);
  EXPECT_EQ(switchChanges_, 1);
  advance(3.9);  // 5.9 s: the hide now falls at 6 s, not 3 s
  EXPECT_TRUE(field_->visible);
  advance(0.1 + 0.25);
  EXPECT_FALSE(field_->visible);

  // Without a delay a switch click schedules no hide.
  controller_->show(args());
  controller_->show([&] {
    FieldShow b = args();
    b.band = band();
    return b;
  }());
  view().band->setEnter(true);
  EXPECT_EQ(switchChanges_, 2);
  advance(60);
  EXPECT_TRUE(field_->visible);

  // Pause, cancel and the row actions neither re-arm nor count as switch changes.
  controller_->show(a);
  // The hide stays at 3 s after this show: 2 s here, then 1 s and the 0.25 s fade below. Had one
  // of the three calls re-armed it, the field would still be visible at the end.
  advance(2);
  view().band->setPaused(true);
  view().band->onCancel();
  view().band->pickTarget();
  EXPECT_EQ(switchChanges_, 2);
  EXPECT_EQ(cancels_, 1);
  advance(1 + 0.25);
  EXPECT_FALSE(field_->visible);
}

// Each shape change draws the same content again. If a redraw wrapped the already wrapped band,
// the single click would be counted once per layer, three times here instead of once.
TEST_F(FieldControllerTest, RedrawsWrapTheBandOnce) {
  FieldShow a = args();
  a.band = band();
  controller_->show(a);
  controller_->setLayout("square");
  controller_->setLayout("wide");
  view().band->setInsert(false);
  EXPECT_EQ(switchChanges_, 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"field shape: square", "field shape: wide"}));
}

// A field at full alpha is just brought to the front. One that is hidden starts again from alpha
// 0, also after it had been fully shown before.
TEST_F(FieldControllerTest, FadesOnlyWhenNotFullyShown) {
  controller_->show(args());
  EXPECT_EQ(events_, (std::vector<std::string>{"field alpha 0", "field front", "field fade to 1 over 0.15"}));
  advance(0.15);
  events_.clear();
  controller_->show(args());
  EXPECT_EQ(events_, std::vector<std::string>{"field front"});  // no flicker
  controller_->hide();
  advance(0.25);
  EXPECT_FALSE(field_->visible);
  events_.clear();
  controller_->show(args());
  EXPECT_EQ(events_, (std::vector<std::string>{"field alpha 0", "field front", "field fade to 1 over 0.15"}));
}

// The limit itself is excluded: 0.5 gives no frame, 0.51 gives one. This differs from
// fieldShown(), which is true from the show on, while the alpha is still 0.
TEST_F(FieldControllerTest, FrameOnlyAboveHalfAlpha) {
  EXPECT_EQ(controller_->frame(), std::nullopt);
  controller_->show(args());
  EXPECT_EQ(controller_->frame(), std::nullopt);  // fading in from 0
  advance(0.15);
  ASSERT_TRUE(controller_->frame());
  EXPECT_EQ(controller_->frame()->size, (Size{440, 68}));
  field_->alphaValue = 0.5;
  EXPECT_EQ(controller_->frame(), std::nullopt);
  field_->alphaValue = 0.51;
  EXPECT_TRUE(controller_->frame());
}

// The field the controller draws anew (a captured target, a changed key) is up from its show on: a
// capture that answered during the fade-in found the field "not shown" and left it naming the cursor while
// the text went to the captured window. Fading out, it is no longer up.
TEST_F(FieldControllerTest, TheFieldIsUpFromItsShowThroughTheFadeInUntilItsHide) {
  FieldControllerPort field(*controller_);
  EXPECT_FALSE(field.fieldShown());
  controller_->show(args());
  EXPECT_TRUE(field.fieldShown()) << "fading in from 0";
  advance(0.05);
  EXPECT_TRUE(field.fieldShown());
  advance(0.15);
  EXPECT_TRUE(field.fieldShown());
  controller_->hide();
  EXPECT_FALSE(field.fieldShown()) << "fading out, its alpha still high";
  advance(1);
  EXPECT_FALSE(field.fieldShown());
  controller_->show(args());
  EXPECT_TRUE(field.fieldShown());
}

// What a control that shows or hides the field is told: each coming up and going down once, the automatic
// hide and a show during the fade-out included, and nothing for a redraw of a field that is up.
TEST_F(FieldControllerTest, EveryChangeOfUpIsToldOnce) {
  std::vector<bool> told;
  controller_->onUpChange = [&told](bool up) { told.push_back(up); };
  controller_->show(args(2));
  controller_->show(args(2));
  controller_->redraw();
  EXPECT_EQ(told, std::vector<bool>{true});
  // The automatic hide starts at 2 s, so at 2.05 s the fade-out is still running: going down is
  // told at its start, not at its end.
  advance(2.05);
  EXPECT_EQ(told, (std::vector<bool>{true, false})) << "the automatic hide";
  advance(1);
  controller_->hide();
  EXPECT_EQ(told, (std::vector<bool>{true, false})) << "a hide of a hidden field";
  // Three changes in a row: up, down, and up again 0.05 s into the fade-out. The second that
  // follows would bring out a late report from the interrupted fade.
  controller_->show(args());
  controller_->hide();
  advance(0.05);
  controller_->show(args());
  advance(1);
  EXPECT_EQ(told, (std::vector<bool>{true, false, true, false, true}));
}

// The fade-out begun at 0.15 s would end at 0.4 s, after the new show at 0.25 s. Its end must not
// take the panel off the screen, and the new show fades in from 0 although the alpha was still
// high.
TEST_F(FieldControllerTest, AFadeOutEndingAfterANewShowLeavesTheNewFieldUp) {
  controller_->show(args());
  advance(0.15);
  controller_->hide();
  advance(0.1);  // early in the fade-out, while the field's alpha is still high
  events_.clear();
  controller_->show(args());
  EXPECT_EQ(events_, (std::vector<std::string>{"field alpha 0", "field front", "field fade to 1 over 0.15"}));
  advance(1);
  EXPECT_TRUE(field_->visible);
  EXPECT_EQ(field_->alphaValue, 1);
  // The next show of the field that stayed up does not fade again.
  events_.clear();
  controller_->show(args());
  EXPECT_EQ(events_, std::vector<std::string>{"field front"});
}

// The tip is 92 high and stands 2 below the field, hence the 94: with the field at its default
// place (500, 797) the tip's origin is (500, 703).
TEST_F(FieldControllerTest, TipFollowsTheCountdownField) {
  FieldShow counting = args();
  counting.countdownEnd = clock_.now() + seconds(9);
  controller_->show(counting);
  advance(0.15);
  controller_->showTip("Tipp");
  ASSERT_NE(tip_, nullptr);
  EXPECT_TRUE(tip_->visible);
  EXPECT_TRUE(tip_->ignores);  // clicks pass through the tip
  EXPECT_EQ(tip_->frameValue, (Rect{{field_->frameValue.minX(), field_->frameValue.minY() - 94}, {440, 92}}));
  // A show with a countdown keeps the tip and moves it back under the field.
  tip_->frameValue.origin = {0, 0};
  controller_->show(counting);
  EXPECT_TRUE(tip_->visible);
  EXPECT_EQ(tip_->frameValue.origin, (Point{field_->frameValue.minX(), field_->frameValue.minY() - 94}));
  // One without hides it.
  controller_->show(args());
  EXPECT_FALSE(tip_->visible);
  // No tip outside the wide shape.
  settings_.hudLayout.set("square");
  // The shape is changed through the setting alone, so this show is what makes the controller take
  // it up before the tip is asked for.
  controller_->show(counting);
  controller_->showTip("Tipp");
  EXPECT_FALSE(tip_->visible);
}

// The space under the field must exceed the tip's height of 92: a bottom edge at 92 is refused, 93
// is enough.
TEST_F(FieldControllerTest, TipNeedsRoomBelowTheField) {
  struct Case {
    double fieldBottom;
    bool shown;
  };
  for (const Case c : {Case{92, false}, Case{93, true}}) {
    SCOPED_TRACE(c.fieldBottom);
    // The wide field stands at a saved corner whose top makes its bottom edge fieldBottom.
    ASSERT_TRUE(defaults_.set("hudTopLeft", platform::json::Value::array({100.0, c.fieldBottom + 68})));
    // The saved corner is the top left one, so a stored y of 92 + 68 = 160 puts the bottom edge of
    // the 68 high field at 92. It is read anew at each show.
    controller_->show(args());
    advance(0.15);
    ASSERT_EQ(field_->frameValue.minY(), c.fieldBottom);
    controller_->showTip("Tipp");
    // In the refused case the tip's panel may not have been made at all, so the pointer is checked
    // first.
    EXPECT_EQ(tip_ != nullptr && tip_->visible, c.shown);
  }
}

// Choosing a shape ends the minimised state, stores the shape and shows the last content again
// even if the field was hidden. Minimising leaves the stored shape alone, which is how expanding
// finds its way back to "tall".
TEST_F(FieldControllerTest, ShapeChangesRedrawAndBringTheFieldBack) {
  settings_.hudMinimized.set(true);
  FieldShow a = args();
  a.band = band();
  controller_->show(a);
  EXPECT_EQ(field_->frameValue.size, (Size{230, 34}));
  controller_->hide();
  advance(0.25);
  ASSERT_FALSE(field_->visible);
  controller_->setLayout("tall");
  EXPECT_FALSE(settings_.hudMinimized.get());
  EXPECT_EQ(settings_.hudLayout.get(), "tall");
  EXPECT_EQ(field_->frameValue.size, (Size{112, 300}));
  EXPECT_TRUE(field_->visible);
  EXPECT_EQ(log_, std::vector<std::string>{"field shape: tall"});
  view().onMinimize();
  EXPECT_EQ(view().mode, FieldMode::pill);
  view().onExpand();
  EXPECT_EQ(view().mode, FieldMode::tall);
  EXPECT_EQ(log_, (std::vector<std::string>{"field shape: tall", "field minimised to a bar", "field expanded"}));
}

TEST_F(FieldControllerTest, TapHidesFirst) {
  FieldShow a = args();
  a.onTap = [this] { events_.push_back("tap"); };
  controller_->show(a);
  advance(0.15);
  events_.clear();
  view().onTap();
  EXPECT_EQ(events_, (std::vector<std::string>{"field fade to 0 over 0.25", "tap"}));
}

// The saved corner (100, 600) puts the field's origin at (100, 532). Dragging moves it by the
// pointer's way since the drag's first call; letting go docks it in the nearby corner and replaces
// the saved position with that anchor.
TEST_F(FieldControllerTest, DragCancelsTheHideAndDocksAtItsEnd) {
  ASSERT_TRUE(defaults_.set("hudTopLeft", platform::json::Value::array({100.0, 600.0})));
  controller_->show(args(3));
  advance(1);
  const Point start = field_->frameValue.origin;
  EXPECT_EQ(start, (Point{100, 532}));
  controller_->showTip("Tipp");
  ASSERT_NE(tip_, nullptr);
  // The first call only marks where the drag starts. From there the pointer goes 800 right and 480
  // down, so the origin moves from (100, 532) to (900, 52).
  pointer_ = {500, 500};
  view().onDrag(false);
  pointer_ = {1300, 20};
  view().onDrag(false);
  EXPECT_EQ(field_->frameValue.origin, (Point{start.x + 800, start.y - 480}));
  // The tip goes with the field while it is dragged.
  EXPECT_EQ(tip_->frameValue.origin, (Point{start.x + 800, start.y - 480 - 94}));
  advance(10);
  EXPECT_TRUE(field_->visible);  // the drag cancelled the hide
  view().onDrag(true);
  EXPECT_EQ(settings_.hudAnchor.get(), "br");
  EXPECT_EQ(defaults_.object("hudTopLeft"), std::nullopt);
  EXPECT_EQ(log_, std::vector<std::string>{"field docked: br"});
  EXPECT_FALSE(controller_->dragMouseStart);
  advance(0.18);
  EXPECT_EQ(field_->frameValue.origin, (Point{990, 10}));
  EXPECT_EQ(tip_->frameValue.origin, (Point{start.x + 800, start.y - 480 - 94}));  // not moved by the docking
  advance(3.9);  // re-armed at 4 s because the field was shown with a delay
  EXPECT_TRUE(field_->visible);
  advance(0.1 + 0.25);
  EXPECT_FALSE(field_->visible);
}

// Expected origins follow from the sizes and a margin of 10. Wide at "br": 1440 - 440 - 10 = 990.
// Centred at the top: (1440 - 440) / 2 = 500. Tall: 875 - 300 - 10 = 565. A saved corner that is
// off the screen or not a pair of numbers falls back to the top centre, and the square and tall
// shapes go there whatever corner is saved.
TEST_F(FieldControllerTest, PlacementPerShapeAndPreference) {
  struct Case {
    const char* name;
    const char* layout;
    bool minimized;
    const char* anchor;
    std::optional<std::vector<double>> topLeft;
    Point want;
  };
  const Case cases[] = {
      {"wide, docked br", "wide", false, "br", std::nullopt, {990, 10}},
      {"wide, saved corner", "wide", false, "", std::vector<double>{100, 600}, {100, 532}},
      {"wide, corner off every screen", "wide", false, "", std::vector<double>{-100, 600}, {500, 797}},
      {"wide, corner not two numbers", "wide", false, "", std::vector<double>{100}, {500, 797}},
      {"wide, nothing stored", "wide", false, "", std::nullopt, {500, 797}},
      {"square ignores the corner", "square", false, "", std::vector<double>{100, 600}, {652, 725}},
      {"tall ignores the corner", "tall", false, "", std::vector<double>{100, 600}, {664, 565}},
      {"pill at l goes to tl", "wide", true, "l", std::nullopt, {10, 831}},
      {"pill at br", "wide", true, "br", std::nullopt, {1200, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.hudLayout.set(c.layout);
    settings_.hudMinimized.set(c.minimized);
    settings_.hudAnchor.set(c.anchor);
    if (c.topLeft) {
      auto list = platform::json::Value::array();
      for (const double v : *c.topLeft) list.push_back(v);
      ASSERT_TRUE(defaults_.set("hudTopLeft", list));
    } else {
      // The cases share one store, so a corner left by the case before would otherwise decide this
      // one.
      defaults_.remove("hudTopLeft");
    }
    controller_->show(args());
    EXPECT_EQ(field_->frameValue.origin, c.want);
  }
}

// The reset is a static function working on the stored values alone; it has no panel to move. The
// next show finds neither anchor nor corner and takes the default place.
TEST_F(FieldControllerTest, ResetMovesNothingUntilTheNextShow) {
  settings_.hudAnchor.set("br");
  ASSERT_TRUE(defaults_.set("hudTopLeft", platform::json::Value::array({100.0, 600.0})));
  controller_->show(args());
  const Point docked = field_->frameValue.origin;
  FieldController::resetPosition(settings_, defaults_);
  EXPECT_EQ(settings_.hudAnchor.get(), "");
  EXPECT_EQ(defaults_.object("hudTopLeft"), std::nullopt);
  EXPECT_EQ(field_->frameValue.origin, docked);
  controller_->show(args());
  EXPECT_EQ(field_->frameValue.origin, (Point{500, 797}));
}

// The seconds left are rounded up and do not go below 0. With 2.1 s to go the show draws 3; the
// redraws from 0.2 s to 1.0 s draw 2 (1.9 to 1.1 left), those from 1.2 s to 2.0 s draw 1 (0.9 to
// 0.1 left), and those at 2.2 s and 2.4 s draw 0: thirteen drawings.
TEST_F(FieldControllerTest, CountdownRedrawsEveryFifthOfASecond) {
  FieldShow a = args();
  a.countdownEnd = clock_.now() + seconds(2.1);
  controller_->show(a);
  advance(2.4);
  const std::vector<std::optional<int>> want = {3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 0, 0};
  EXPECT_EQ(field_->remainings, want);
  controller_->show(args());  // no countdown: the redraws stop
  const auto drawn = field_->remainings.size();
  advance(1);
  EXPECT_EQ(field_->remainings.size(), drawn);
  EXPECT_EQ(field_->remainings.back(), std::nullopt);
}

// A view may still hold the closures after the controller is gone. The controller's part of each
// must then do nothing, while the parts supplied by the caller, the band's setter and the tap
// action, still run.
TEST_F(FieldControllerTest, ClosuresOutliveTheControllerHarmlessly) {
  FieldShow a = args(3);
  a.band = band();
  a.onTap = [this] { events_.push_back("tap"); };
  controller_->show(a);
  // Copied, because the content inside the panel goes away with the controller.
  const FieldContent kept = view();
  controller_.reset();
  field_ = nullptr;
  kept.onClose();
  kept.onMinimize();
  kept.onLayout("tall");
  kept.onDrag(true);
  kept.band->setInsert(false);
  kept.onTap();
  EXPECT_FALSE(insert_);  // the band's own closure still runs
  EXPECT_EQ(switchChanges_, 0);
  EXPECT_EQ(events_.back(), "tap");
  advance(10);  // the cancelled hide never runs
  // Minimising, choosing a shape and docking each write a log line on a living controller, so an
  // empty log shows that none of them took effect.
  EXPECT_TRUE(log_.empty());
}

}  // namespace
}  // namespace quindle::app
