// The field widget on Qt's offscreen platform: clicks reach the element the description puts under them,
// drags need 3 points, the context menu carries the shape items, glyph buttons light up under the pointer,
// and a render agrees with the description.
#include "app/field/qt/FieldWidget.h"

#include <gtest/gtest.h>
#include <QMenu>

#include <string>
#include <vector>

#include "app/theme/Theme.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/QtFieldEvents.h"

namespace quindle::app {
namespace {

using testing_field::click;
using testing_field::moveFree;
using testing_field::moveHeld;
using testing_field::press;
using testing_field::release;

// The content's callbacks only append to `calls_`, so a test compares the exact list of what the
// widget called, in order and with nothing extra. The lambdas capture `this`; each widget is a
// local of a test body and so is gone before the fixture.
class FieldWidgetTest : public ::testing::Test {
 protected:
  // A QWidget can't be made before the application object, and this constructor runs ahead of each
  // test body.
  FieldWidgetTest() { testing_field::qtApp(); }

  FieldPrefs prefs() {
    return {[this] { return pressEnter_; }, [] { return false; }};
  }
  // The setters record the wanted value but leave `paste_` and `pressEnter_` alone. A switch that
  // is on therefore asks for false and still reads as on afterwards.
  FieldBand band() {
    FieldBand b;
    b.insertOn = [this] { return paste_; };
    b.setInsert = [this](bool v) { calls_.push_back(std::string("insert ") + (v ? "true" : "false")); };
    b.setEnter = [this](bool v) { calls_.push_back(std::string("enter ") + (v ? "true" : "false")); };
    b.onCancel = [this] { calls_.push_back("cancel"); };
    return b;
  }
  FieldContent view(FieldMode mode, bool withBand) {
    FieldContent v;
    v.icon = "waveform";
    v.tint = Theme::dorv();
    v.title = "Wird umgewandelt …";
    v.subtitle = "Setz den Cursor ans Ziel";
    v.mode = mode;
    if (withBand) v.band = band();
    v.onTap = [this] { calls_.push_back("tap"); };
    v.onClose = [this] { calls_.push_back("close"); };
    v.onMinimize = [this] { calls_.push_back("minimize"); };
    v.onExpand = [this] { calls_.push_back("expand"); };
    v.onOpenApp = [this] { calls_.push_back("open"); };
    v.onLayout = [this](const std::string& l) { calls_.push_back("layout " + l); };
    v.onDrag = [this](bool ended) { calls_.push_back(std::string("drag ") + (ended ? "true" : "false")); };
    return v;
  }
  std::unique_ptr<FieldWidget> widget(FieldContent v) {
    auto w = std::make_unique<FieldWidget>(prefs());
    // The content goes in before the size is fixed, because the size hint depends on it: the wide
    // form is 68 points high without a band and 112 with one.
    w->setField(std::move(v), std::nullopt);
    w->setFixedSize(w->sizeHint());
    return w;
  }
  static Point centre(const FieldWidget& w, std::string_view id) {
    const FieldElement* e = w.description().find(id);
    EXPECT_NE(e, nullptr) << id;
    // EXPECT_NE records the failure but doesn't stop the test, so a missing element must not be
    // dereferenced here.
    return e != nullptr ? e->frame.center() : Point{};
  }

  bool paste_ = true;
  bool pressEnter_ = true;
  std::vector<std::string> calls_;
};

TEST_F(FieldWidgetTest, BandClicksLandOnTheirPartsAndBesideTheBandOnTheField) {
  const auto w = widget(view(FieldMode::wide, true));
  ASSERT_EQ(w->size(), QSize(440, 112));
  struct Case {
    Point at;
    std::vector<std::string> want;
  };
  // Points count from the bottom left. The band adds 44 points below the 68 of the plain field, so
  // y = 29 falls in the band, while 112 - 30 = 82 lies above it and counts as a tap on the field.
  const std::vector<Case> cases = {
      {{220, 29}, {"enter false"}},  // the Enter switch, where the click self-test aims
      {{83, 29}, {"insert false"}},
      {{357, 29}, {"cancel"}},
      {{40, 112 - 30}, {"tap"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.at.x << "," << c.at.y);
    calls_.clear();
    click(*w, c.at);
    EXPECT_EQ(calls_, c.want);
  }
}

TEST_F(FieldWidgetTest, ADisabledEnterSwitchTakesNoClickAndPassesNoneToTheField) {
  // Set before the widget is made, so that the description is built with inserting off.
  paste_ = false;
  const auto w = widget(view(FieldMode::wide, true));
  click(*w, {220, 29});
  // An empty list also rules out "tap": the dimmed switch swallows the click.
  EXPECT_TRUE(calls_.empty());
  EXPECT_DOUBLE_EQ(w->description().find("band.enter")->opacity, 0.4);
}

TEST_F(FieldWidgetTest, APillClickExpandsItsPauseSwitchOnlyTogglesThePause) {
  FieldContent v = view(FieldMode::pill, true);
  // The band's lambdas refer to this local, so it is declared before the widget and outlives it.
  bool paused = false;
  v.band->paused = [&] { return paused; };
  v.band->setPaused = [&](bool p) { calls_.push_back(std::string("paused ") + (p ? "true" : "false")); };
  const auto w = widget(std::move(v));
  click(*w, centre(*w, "pill.expand"));
  click(*w, centre(*w, "shortTitle"));
  EXPECT_EQ(calls_, (std::vector<std::string>{"expand", "expand"}));
  calls_.clear();
  click(*w, centre(*w, "pill.pause"));
  // A single entry shows that the pause click doesn't expand the pill as well.
  EXPECT_EQ(calls_, (std::vector<std::string>{"paused true"}));
}

TEST_F(FieldWidgetTest, TheSecondaryClickOpensTheShapeMenu) {
  const auto w = widget(view(FieldMode::wide, false));
  std::vector<std::string> titles;
  w->showMenu = [&](QMenu& menu, QPoint) {
    for (QAction* a : menu.actions()) titles.push_back(a->isSeparator() ? "" : a->text().toStdString());
    // Index 2 is "Hochkant", which must arrive as "layout tall". The separator is an action too
    // and takes index 3.
    menu.actions().at(2)->trigger();
  };
  press(*w, {200, 34}, Qt::RightButton);
  EXPECT_EQ(titles, (std::vector<std::string>{"Gross (wie bisher)", "Mini (Quadrat)", "Hochkant", "",
                                              "Minimieren (schmale Leiste)", "Quindle-Fenster öffnen"}));
  EXPECT_EQ(calls_, (std::vector<std::string>{"layout tall"}));
  EXPECT_EQ(w->openMenu(), nullptr);
}

TEST_F(FieldWidgetTest, APointerMovedLessThanThreePointsIsAClickThreeOrMoreADrag) {
  const auto w = widget(view(FieldMode::wide, false));
  press(*w, {100, 20});
  moveHeld(*w, {102, 20});
  release(*w, {102, 20});
  EXPECT_EQ(calls_, (std::vector<std::string>{"tap"}));
  calls_.clear();
  press(*w, {100, 20});
  moveHeld(*w, {102, 20});
  EXPECT_TRUE(calls_.empty());
  // The distance counts from the press, not from the last move: this step is only 1 point beyond
  // 102 but 3 from 100, so the drag starts. Each held move then reports false and the release
  // true, with no tap after it.
  moveHeld(*w, {103, 20});
  moveHeld(*w, {110, 25});
  release(*w, {110, 25});
  EXPECT_EQ(calls_, (std::vector<std::string>{"drag false", "drag false", "drag true"}));
}

TEST_F(FieldWidgetTest, HoverLightsAGlyphButtonAndLeavingPutsItOut) {
  const auto w = widget(view(FieldMode::wide, false));
  const Point close = centre(*w, "close");
  const FieldPaintState plain;
  const QImage before = renderField(w->description(), plain, 1);
  moveFree(*w, close);
  EXPECT_EQ(w->hovered(), "close");
  FieldPaintState lit;
  lit.hovered = w->hovered();
  const QImage after = renderField(w->description(), lit, 1);
  // The faint ink square: a corner of the button, clear of its symbol, darkens.
  const FieldElement* button = w->description().find("close");
  // Image rows run downwards and the description's y upwards, hence 68 minus the top edge; at
  // scale 1 a point is a pixel.
  const QPoint corner(static_cast<int>(button->frame.minX() + 2), static_cast<int>(68 - button->frame.maxY() + 2));
  EXPECT_LT(qGray(after.pixel(corner)), qGray(before.pixel(corner)));
  moveFree(*w, {60, 34});
  EXPECT_EQ(w->hovered(), "");
}

TEST_F(FieldWidgetTest, ARenderAgreesWithTheDescription) {
  const auto w = widget(view(FieldMode::wide, true));
  const QImage image = renderField(w->description(), FieldPaintState{}, 2);
  ASSERT_EQ(image.size(), QSize(880, 224));
  const QRgb card = qRgb(255, 255, 255);  // the palette's card colour, opaque
  for (const char* id : {"band.paste.background", "band.enter.background", "band.cancel.background"}) {
    SCOPED_TRACE(id);
    const FieldElement* e = w->description().find(id);
    ASSERT_NE(e, nullptr);
    // Flipped and then doubled for scale 2: a middle at y = 29 would be row (112 - 29) * 2 = 166.
    const int y = static_cast<int>((112 - e->frame.midY()) * 2);
    const int left = static_cast<int>(e->frame.minX() * 2);
    const int right = static_cast<int>(e->frame.maxX() * 2);
    // The probes mirror each other. `right` is the first column past the button, so `left + 6` and
    // `right - 7` both lie six pixels in from the outermost column, and `left - 3` and `right + 2`
    // are both the third column outside.
    EXPECT_EQ(image.pixel(left + 6, y), card);
    EXPECT_NE(image.pixel(left - 3, y), card);
    EXPECT_EQ(image.pixel(right - 7, y), card);
    EXPECT_NE(image.pixel(right + 2, y), card);
  }
  // Outside the field's rounded corner nothing is drawn.
  EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0);
  // Inside, the paper over the glass's material: nearly opaque.
  EXPECT_GT(qAlpha(image.pixel(440, 112)), 200);
}

TEST_F(FieldWidgetTest, TheGlowingButtonPulsesOnlyWhileShown) {
  // One swing takes 1.8: from 0 up to 1 at 0.9 and back to 0, with one half at 0.45.
  EXPECT_DOUBLE_EQ(FieldWidget::glowAt(0), 0);
  EXPECT_NEAR(FieldWidget::glowAt(0.45), 0.5, 1e-9);
  EXPECT_NEAR(FieldWidget::glowAt(0.9), 1, 1e-9);
  EXPECT_NEAR(FieldWidget::glowAt(1.8), 0, 1e-9);
  FieldContent v = view(FieldMode::wide, false);
  v.action = "Jetzt einrichten";
  const auto w = widget(std::move(v));
  EXPECT_FALSE(w->pulsing());
  w->show();
  EXPECT_TRUE(w->pulsing());
  w->hide();
  EXPECT_FALSE(w->pulsing());
  // Without an action there is no glowing button, so showing the field starts no pulse.
  const auto still = widget(view(FieldMode::wide, false));
  still->show();
  EXPECT_FALSE(still->pulsing());
}

TEST_F(FieldWidgetTest, ANewCountRedrawsOnlyWhatChangedAndLooksLikeAFreshField) {
  FieldContent v = view(FieldMode::wide, true);
  v.countdownEnd = FieldContent::TimePoint::clock::now();
  const auto counting = widget(v);
  counting->setRemaining(75);
  counting->show();
  // Lets the 75 be painted before the 9 arrives. Otherwise both counts could merge into one paint,
  // and no old number would be there to leave traces.
  QCoreApplication::processEvents();
  counting->setRemaining(9);
  QCoreApplication::processEvents();
  const auto fresh = widget(v);
  fresh->setRemaining(9);
  fresh->show();
  QCoreApplication::processEvents();
  // Two null images compare equal, so the comparison below would prove nothing without this.
  ASSERT_FALSE(fresh->picture().isNull());
  EXPECT_EQ(counting->picture(), fresh->picture());
  const FieldElement* number = counting->description().find("countdown.number");
  ASSERT_NE(number, nullptr);
  // Equal pictures could both show a wrong number; this ties them to the count that was set.
  EXPECT_EQ(number->text(), "9");
}

}  // namespace
}  // namespace quindle::app
