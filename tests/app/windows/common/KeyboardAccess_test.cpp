// The windows from the keyboard, on Qt's offscreen platform: Tab and Backtab walk a window's controls in
// the order they are seen, whatever order they were made in; Return acts on the control Tab went to and on
// no other; Up and Down go from row to row of a list; and the control the keys gave the focus to is drawn
// with a ring, in every palette.
#include "app/windows/common/KeyboardAccess.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <string>
#include <vector>

#include "app/theme/Palette.h"
#include "app/theme/SharedControls.h"
#include "app/windows/common/VirtualRowList.h"
#include "tests/app/field/QtFieldEvents.h"

namespace quindle::app {
namespace {

void key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  QKeyEvent press(QEvent::KeyPress, code, modifiers);
  QApplication::sendEvent(focus, &press);
  QKeyEvent release(QEvent::KeyRelease, code, modifiers);
  QApplication::sendEvent(focus, &release);
}

// Four buttons in two lines, made in an order that is not the one they are seen in.
struct Grid {
  QWidget window;
  std::vector<QAbstractButton*> seen;  // top left, top right, bottom left, bottom right
  std::vector<int> clicks = std::vector<int>(4, 0);

  Grid() {
    auto* layout = new QGridLayout(&window);
    const int made[] = {3, 0, 2, 1};
    seen.resize(4);
    for (const int i : made) {
      auto* button = new PaperButton(QString::fromStdString("Knopf " + std::to_string(i)), &window);
      layout->addWidget(button, i / 2, i % 2);
      QObject::connect(button, &QAbstractButton::clicked, [this, i] { ++clicks[static_cast<std::size_t>(i)]; });
      seen[static_cast<std::size_t>(i)] = button;
    }
    window.resize(300, 120);
    window.show();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
  }
};

class KeyboardAccessTest : public ::testing::Test {
 protected:
  KeyboardAccessTest() { installKeyboardAccess(testing_field::qtApp()); }
};

TEST_F(KeyboardAccessTest, TabAndBacktabGoInTheOrderTheControlsAreSeen) {
  Grid grid;
  grid.seen[0]->setFocus(Qt::TabFocusReason);
  std::vector<QWidget*> walked;
  for (int i = 0; i < 4; ++i) {
    key(Qt::Key_Tab);
    walked.push_back(QApplication::focusWidget());
  }
  EXPECT_EQ(walked, (std::vector<QWidget*>{grid.seen[1], grid.seen[2], grid.seen[3], grid.seen[0]}));
  key(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), grid.seen[3]);
  // A hidden or disabled control is no stop.
  grid.seen[1]->setEnabled(false);
  grid.seen[2]->hide();
  grid.seen[0]->setFocus(Qt::TabFocusReason);
  key(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), grid.seen[3]);
}

TEST_F(KeyboardAccessTest, ReturnActsOnTheControlTabWentTo) {
  Grid grid;
  grid.seen[0]->setFocus(Qt::TabFocusReason);
  key(Qt::Key_Tab);
  key(Qt::Key_Return);
  EXPECT_EQ(grid.clicks, (std::vector<int>{0, 1, 0, 0}));
  key(Qt::Key_Space);
  EXPECT_EQ(grid.clicks, (std::vector<int>{0, 2, 0, 0}));
  // A control focused by the pointer leaves Return to its window (a panel's main button, a dialog's default).
  grid.seen[2]->setFocus(Qt::MouseFocusReason);
  key(Qt::Key_Return);
  EXPECT_EQ(grid.clicks, (std::vector<int>{0, 2, 0, 0}));
}

// Rows of two buttons in a list of rows, as the history's: Up and Down go from row to row, to the row's first
// button, from whichever button of the row has the focus; at the last and the first row the focus stays
// where it is. (A button takes Down for Tab and would walk its row instead.)
TEST_F(KeyboardAccessTest, UpAndDownGoFromRowToRow) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  std::vector<std::vector<QAbstractButton*>> rows(3);
  auto* list = new VirtualRowList({[&rows](std::size_t index, QWidget* parent) {
                                     auto* row = new QWidget(parent);
                                     auto* line = new QHBoxLayout(row);
                                     for (const char* name : {"Kopieren", "Löschen"}) {
                                       rows[index].push_back(new PaperButton(QString::fromUtf8(name), row));
                                       line->addWidget(rows[index].back());
                                     }
                                     return row;
                                   },
                                   [](std::size_t, int) { return 40; }, [](QWidget*, int) { return 40; }},
                                  &window);
  layout->addWidget(list);
  list->reset(rows.size(), [](QWidget*) { return std::nullopt; });
  window.resize(300, 400);
  window.show();
  QApplication::setActiveWindow(&window);
  QApplication::processEvents();
  ASSERT_FALSE(rows[0].empty());
  // Each key from the second button of a row: to the first button of the row above or below, or, at either
  // end, nowhere.
  struct Step {
    int key;
    std::size_t from, to;
  };
  for (const Step& step : std::vector<Step>{
           {Qt::Key_Down, 0, 1}, {Qt::Key_Down, 1, 2}, {Qt::Key_Down, 2, 2}, {Qt::Key_Up, 2, 1}, {Qt::Key_Up, 0, 0}}) {
    ASSERT_FALSE(rows[step.from].empty());
    rows[step.from][1]->setFocus(Qt::TabFocusReason);
    key(step.key);
    ASSERT_FALSE(rows[step.to].empty());
    EXPECT_EQ(QApplication::focusWidget(), rows[step.to][step.from == step.to ? 1 : 0])
        << (step.key == Qt::Key_Down ? "Down" : "Up") << " from row " << step.from;
  }
}

TEST_F(KeyboardAccessTest, TheRingShowsInEveryPalette) {
  Grid grid;
  const Palette before = Palette::current();
  for (const Palette& palette : Palette::all()) {
    SCOPED_TRACE(palette.name);
    Palette::setCurrent(palette);
    QAbstractButton* button = grid.seen[1];
    grid.seen[0]->setFocus(Qt::MouseFocusReason);
    const QImage plain = button->grab().toImage();
    grid.seen[0]->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), button);
    const QImage ringed = button->grab().toImage();
    ASSERT_EQ(plain.size(), ringed.size());
    long differing = 0;
    for (int y = 0; y < plain.height(); ++y) {
      for (int x = 0; x < plain.width(); ++x) differing += plain.pixel(x, y) != ringed.pixel(x, y) ? 1 : 0;
    }
    // The ring runs round the whole button: at least its perimeter's worth of pixels changes.
    EXPECT_GT(differing, plain.width() + plain.height()) << differing << " pixels differ";
  }
  Palette::setCurrent(before);
}

}  // namespace
}  // namespace quindle::app
