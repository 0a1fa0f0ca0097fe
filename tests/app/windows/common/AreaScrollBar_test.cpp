// The lists' scroll bar: where its capsule lies for a range and a page, the value a dragged capsule gives,
// and, offscreen, a drag and a press beside the capsule as a user makes them inside a scroll area.
#include "app/windows/common/AreaScrollBar.h"

#include <gtest/gtest.h>
#include <QScrollArea>
#include <QVBoxLayout>

#include "tests/app/field/QtFieldEvents.h"

namespace quindle::app {
namespace {

TEST(AreaScrollBar, TheCapsuleShowsThePageAgainstTheWholeAndWhereTheViewStands) {
  struct Case {
    const char* name;
    double track;
    int minimum, maximum, page, value;
    double start, length;
  };
  const Case cases[] = {
      {"nothing to scroll", 300, 0, 0, 300, 0, 0, 300},
      {"half shown, at the top", 300, 0, 300, 300, 0, 0, 150},
      {"half shown, at the end", 300, 0, 300, 300, 300, 150, 150},
      {"half shown, in the middle", 300, 0, 300, 300, 150, 75, 150},
      {"a long list keeps the shortest capsule", 300, 0, 99'700, 300, 99'700, 276, 24},
      {"a value beyond the range stays on the track", 300, 0, 300, 300, 900, 150, 150},
      {"a range not starting at 0", 300, 100, 400, 300, 250, 75, 150},
      {"a track shorter than the shortest capsule", 10, 0, 1000, 10, 1000, 0, 10},
      {"no track", 0, 0, 300, 300, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScrollThumb thumb = scrollThumb(c.track, c.minimum, c.maximum, c.page, c.value);
    EXPECT_DOUBLE_EQ(thumb.start, c.start);
    EXPECT_DOUBLE_EQ(thumb.length, c.length);
  }
}

TEST(AreaScrollBar, ACapsuleMovedToWhereAValueDrawsItGivesThatValueBack) {
  for (const int value : {0, 1, 250, 4'999, 5'000}) {
    SCOPED_TRACE(value);
    const ScrollThumb thumb = scrollThumb(420, 0, 5'000, 420, value);
    EXPECT_EQ(scrollValueAt(thumb.start, 420, 0, 5'000, 420), value);
  }
  // Dragged past either end, the value stops at the range's ends.
  EXPECT_EQ(scrollValueAt(-50, 420, 0, 5'000, 420), 0);
  EXPECT_EQ(scrollValueAt(900, 420, 0, 5'000, 420), 5'000);
  EXPECT_EQ(scrollValueAt(10, 420, 7, 7, 420), 7);
}

// A pointer event as the window system delivers it to the bar.
void pointer(QWidget* bar, QEvent::Type type, QPointF at) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, at, bar->mapToGlobal(at), button, held, {});
  QCoreApplication::sendEvent(bar, &event);
}

class ScrolledColumn : public ::testing::Test {
 protected:
  ScrolledColumn() {
    area_.setFixedSize(300, 200);
    area_.setWidgetResizable(true);
    area_.setVerticalScrollBar(bar_);
    auto* column = new QWidget;
    column->setFixedHeight(1000);
    area_.setWidget(column);
    area_.show();
    QCoreApplication::processEvents();
  }
  // The application comes before the widgets.
  bool app_ = (testing_field::qtApp(), true);
  QScrollArea area_;
  AreaScrollBar* bar_ = new AreaScrollBar;
};

TEST_F(ScrolledColumn, DraggingTheCapsuleMovesTheViewWithThePointer) {
  ASSERT_GT(bar_->maximum(), 0);
  const QRectF thumb = bar_->thumbRect();
  const QPointF grip = thumb.center();
  pointer(bar_, QEvent::MouseButtonPress, grip);
  EXPECT_TRUE(bar_->isSliderDown());
  // Half the room the capsule has to move: the view stands half way (to the value one pixel is worth).
  const double room = bar_->height() - 4 - thumb.height();
  const QPointF halfWay = grip + QPointF(0, room / 2);
  pointer(bar_, QEvent::MouseMove, halfWay);
  EXPECT_NEAR(bar_->value(), bar_->maximum() / 2, 1 + bar_->maximum() / room);
  pointer(bar_, QEvent::MouseButtonRelease, halfWay);
  EXPECT_FALSE(bar_->isSliderDown());
  EXPECT_EQ(area_.widget()->y(), -bar_->value());
}

TEST_F(ScrolledColumn, APressBelowOrAboveTheCapsuleTurnsAPageThatWay) {
  const int page = bar_->pageStep();
  const auto click = [this](double y) {
    pointer(bar_, QEvent::MouseButtonPress, {bar_->width() / 2.0, y});
    pointer(bar_, QEvent::MouseButtonRelease, {bar_->width() / 2.0, y});
  };
  click(bar_->height() - 3);
  EXPECT_EQ(bar_->value(), page);
  click(3);
  EXPECT_EQ(bar_->value(), 0);
}

}  // namespace
}  // namespace quindle::app
