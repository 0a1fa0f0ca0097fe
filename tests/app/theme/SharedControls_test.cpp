// The shared controls on Qt's offscreen platform, measured in what they paint: the progress bar's fill,
// the disabled switch row, the pressed button, the capital heading, the key cap that never shrinks and the
// label that shrinks before it is shortened.
#include "app/theme/SharedControls.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <limits>
#include <memory>

#include "app/field/FieldSelfTest.h"
#include "app/theme/Theme.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/QtFieldEvents.h"

namespace quindle::app {
namespace {

QImage paint(QWidget& w) {
  QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, and the tests read alpha, so whatever the widget leaves
  // unpainted has to start out transparent.
  image.fill(Qt::transparent);
  QPainter p(&image);
  // DrawChildren alone leaves out DrawWindowBackground: a window background painted underneath
  // would make every pixel opaque and hide the alpha that the tests measure.
  w.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
  p.end();
  // In this format the colour is stored apart from the alpha, so a red at 0.8 still reads as the
  // full red.
  return image.convertToFormat(QImage::Format_ARGB32);
}

// Allows 8 steps per channel for blending and rounding, and ignores alpha, which the tests check
// separately.
bool near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 && std::abs(a.blue() - b.blue()) <= 8;
}

class Controls : public ::testing::Test {
 protected:
  Controls() { testing_field::qtApp(); }
  static QColor word(const DynamicColor& c) {
    // Resolved for the appearance the controls themselves paint in, so the comparison holds on a
    // light and a dark desktop.
    const Rgba r = c.resolve(controlAppearance());
    return QColor::fromRgbF(float(r.red), float(r.green), float(r.blue));
  }
};

TEST_F(Controls, TheBarsFillIsMeasuredInItsPicture) {
  struct Case {
    double value;
    int want;
  };
  // The fill is the value's share of 300 pixels, kept between 8 and the full width. A value of
  // 0.01 would be 3 pixels and is raised to 8, the height of the bar here; 1.2 would be 360 and
  // stops at 300.
  const Case cases[] = {{0.5, 150}, {0.01, 8}, {-1, 8}, {0, 8}, {1.2, 300}, {1, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    DorvBar bar(c.value);
    bar.resize(300, 8);
    const QImage image = paint(bar);
    // The fill ends where the track's colour begins, along the middle row.
    int fill = 300;
    for (int x = 0; x < 300; ++x) {
      if (near(image.pixelColor(x, 4), word(Theme::line()))) {
        fill = x;
        break;
      }
    }
    EXPECT_NEAR(fill, c.want, 1);
  }
  // NaN compares false with everything and could slip through a plain clamp, so it gets a case of
  // its own: it counts as empty.
  EXPECT_EQ(DorvBar::fillWidth(300, std::numeric_limits<double>::quiet_NaN()), 8);
}

TEST_F(Controls, ABarSlidesToANewValue) {
  DorvBar bar(0.2);
  bar.resize(300, 8);
  bar.setValue(0.7);
  auto fillOf = [&] {
    const QImage image = paint(bar);
    for (int x = 0; x < 300; ++x) {
      if (near(image.pixelColor(x, 4), word(Theme::line()))) return x;
    }
    return 300;
  };
  // Directly after setValue the picture still shows the old value, 0.2 * 300 = 60. The slide
  // advances only while the event loop runs, and after 0.4 seconds it has arrived at 0.7 * 300 =
  // 210.
  EXPECT_NEAR(fillOf(), 60, 2);
  FieldSelfTest::runLoop(0.4);
  EXPECT_NEAR(fillOf(), 210, 1);
}

TEST_F(Controls, ADisabledSwitchRowIsFaintTakesNoClickAndSaysAus) {
  bool on = true;
  // The row gets its value through a pair of functions that read and write the variable above, so
  // the test sees every change the row makes.
  BandSwitch row("Enter", "return", {[&] { return on; }, [&](bool v) { on = v; }}, false, "Hilfe");
  row.resize(row.sizeHint());
  const QImage image = paint(row);
  // The card's white, opaque where enabled, at 0.4 here: inside the capsule, clear of its content.
  EXPECT_NEAR(qAlpha(image.pixel(row.width() / 2, 2)), 102, 2);
  // While disabled, the row shows off although the bound value is still true; the click below must
  // not change that value either.
  EXPECT_FALSE(row.shownOn());
  testing_field::click(row, {static_cast<double>(row.width()) / 2, static_cast<double>(row.height()) / 2});
  EXPECT_TRUE(on);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&row);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->text(QAccessible::Value).toStdString(), "aus");
  EXPECT_EQ(a->text(QAccessible::Name).toStdString(), "Enter");

  row.setSwitchEnabled(true);
  // The same interface as before gives the new value, so it is read when asked for and not stored.
  EXPECT_EQ(a->text(QAccessible::Value).toStdString(), "an");
  EXPECT_EQ(qAlpha(paint(row).pixel(row.width() / 2, 2)), 255);
  testing_field::click(row, {static_cast<double>(row.width()) / 2, static_cast<double>(row.height()) / 2});
  EXPECT_FALSE(on);
  EXPECT_EQ(a->text(QAccessible::Value).toStdString(), "aus");
}

TEST_F(Controls, APressedFilledButtonShowsItsTintAtEightTenths) {
  DorvButton button("Los", Theme::rec());
  button.resize(200, 40);
  const QPoint inside(6, 20);
  EXPECT_EQ(qAlpha(paint(button).pixel(inside)), 255);
  button.setDown(true);
  const QImage pressed = paint(button);
  // 0.8 * 255 = 204.
  EXPECT_NEAR(qAlpha(pressed.pixel(inside)), 204, 1);
  const QColor c = pressed.pixelColor(inside);
  EXPECT_TRUE(near(QColor(c.red(), c.green(), c.blue()), word(Theme::rec())));

  PaperButton paper("Los");
  paper.resize(200, 40);
  EXPECT_TRUE(near(paint(paper).pixelColor(inside), word(Theme::card())));
  paper.setDown(true);
  // Unlike the filled button, this one answers a press with another colour.
  EXPECT_TRUE(near(paint(paper).pixelColor(inside), word(Theme::dorvSoft())));
}

TEST_F(Controls, AKickerShowsCapitals) {
  EXPECT_EQ(Kicker("Verlauf", Theme::muted()).shown().toStdString(), "VERLAUF");
  // The capital form of ß is two letters, so the shown text can be longer than the one given.
  EXPECT_EQ(Kicker("Größe", Theme::muted()).shown().toStdString(), "GRÖSSE");
}

TEST_F(Controls, AKeycapNeverShrinks) {
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  layout->setContentsMargins(0, 0, 0, 0);
  // Adding a widget to the layout makes it a child of the row, which deletes it at the end of the
  // test.
  auto* cap = new Keycap("Strg R");
  layout->addWidget(new Kicker("Ein sehr langer Titel, der Platz braucht", Theme::ink()));
  layout->addWidget(cap);
  // Far too narrow for the heading, so the layout has to take width from something, and the cap
  // must not be what gives way.
  row.resize(40, 30);
  row.show();
  EXPECT_EQ(cap->size(), cap->sizeHint());
  // A minimum equal to the preferred size is what keeps a layout from squeezing the cap.
  EXPECT_EQ(cap->minimumSizeHint(), cap->sizeHint());
}

TEST_F(Controls, ALongLabelShrinksToEightyFivePercentThenIsShortened) {
  const QString text = "Jetzt einrichten";
  const FittedLabel natural = fitLabel(text, 14, QFont::DemiBold, 1000);
  EXPECT_EQ(natural.text, text);
  EXPECT_EQ(natural.scale, 1);
  // The natural width, found from where it starts to shrink.
  double full = 1000;
  while (fitLabel(text, 14, QFont::DemiBold, full - 1).scale == 1) full -= 1;
  // Nine tenths of the natural width is still above the floor of 0.85, so scaling alone makes the
  // text fit.
  const FittedLabel shrunk = fitLabel(text, 14, QFont::DemiBold, full * 0.9);
  EXPECT_EQ(shrunk.text, text);
  EXPECT_NEAR(shrunk.scale, 0.9, 0.01);
  const FittedLabel cut = fitLabel(text, 14, QFont::DemiBold, full * 0.6);
  // Six tenths would need a smaller scale than the floor allows, so the scale stops at 0.85 and
  // the text loses its end to an ellipsis.
  EXPECT_EQ(cut.scale, 0.85);
  EXPECT_TRUE(cut.text.endsWith(QStringLiteral("…"))) << cut.text.toStdString();
  EXPECT_LT(cut.text.size(), text.size());
}

}  // namespace
}  // namespace quindle::app
