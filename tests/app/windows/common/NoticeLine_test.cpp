// The notice line in a scroll area too low for its content, as a main window on a small screen holds an area:
// a notice below the visible part is scrolled into view whole once it is laid out, whether it was set while
// shown or while still hidden, and inside a scroll area within another (an area's own list in the window's);
// an empty text brings nothing into view. Offscreen.
#include "app/windows/common/NoticeLine.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <memory>

#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/support/QtTestApp.h"

namespace quindle::app {
namespace {

[[maybe_unused]] const bool kGerman = testing_field::kGermanInterface;

// A 300-px-high window around an area of `above` px of other content and the notice under it.
struct Window {
  std::unique_ptr<QScrollArea> scroll = std::make_unique<QScrollArea>();
  NoticeLine* notice = nullptr;

  explicit Window(int above) {
    auto* area = new QWidget;
    auto* column = new QVBoxLayout(area);
    auto* filler = new QWidget(area);
    filler->setFixedHeight(above);
    column->addWidget(filler);
    notice = new NoticeLine(area);
    column->addWidget(notice);
    column->addStretch(1);
    scroll->setWidget(area);
    scroll->setWidgetResizable(true);
    scroll->resize(400, 300);
  }
};

TEST(NoticeLine, ANoticeBelowTheVisiblePartIsScrolledIntoView) {
  testing_field::qtApp();
  struct Case {
    const char* name;
    int above;
    bool setWhileHidden;
  };
  for (const Case& c : {Case{"far below", 900, false}, Case{"just below", 290, false},
                        Case{"set before it shows", 900, true}, Case{"already in view", 40, false}}) {
    SCOPED_TRACE(c.name);
    Window w(c.above);
    w.scroll->show();
    if (c.setWhileHidden) w.notice->hide();
    ASSERT_TRUE(testing::runLoopUntil([&] { return w.scroll->widget()->height() > 0; }));
    w.notice->setText(QStringLiteral("Exportieren hat nicht geklappt: Quindle_Verlauf.txt"),
                      NoticeLine::Outcome::failed);
    if (c.setWhileHidden) w.notice->show();
    EXPECT_TRUE(testing::runLoopUntil([&] { return w.notice->inView(); }, std::chrono::seconds(10)))
        << "scrolled to " << w.scroll->verticalScrollBar()->value() << " of "
        << w.scroll->verticalScrollBar()->maximum();
    if (c.above < 200) EXPECT_EQ(w.scroll->verticalScrollBar()->value(), 0) << "nothing moved that showed";
  }
}

TEST(NoticeLine, ANoticeInsideAnInnerScrollAreaShowsInBoth) {
  testing_field::qtApp();
  Window outer(600);
  // The inner area stands where the notice stood, holding a notice of its own under 500 px of content.
  Window inner(500);
  inner.scroll->setFixedHeight(200);
  outer.notice->parentWidget()->layout()->addWidget(inner.scroll.release());
  outer.scroll->show();
  ASSERT_TRUE(testing::runLoopUntil([&] { return outer.scroll->widget()->height() > 0; }));
  inner.notice->setText(QStringLiteral("Gespeichert in Downloads: Quindle.txt"));
  EXPECT_TRUE(testing::runLoopUntil([&] { return inner.notice->inView(); }, std::chrono::seconds(10)));
}

TEST(NoticeLine, AnEmptyTextMovesNothing) {
  testing_field::qtApp();
  Window w(900);
  w.scroll->show();
  ASSERT_TRUE(testing::runLoopUntil([&] { return w.scroll->widget()->height() > 0; }));
  w.notice->setText({});
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(w.scroll->verticalScrollBar()->value(), 0);
}

}  // namespace
}  // namespace quindle::app
