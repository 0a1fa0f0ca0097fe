// A painted widget heard through its look, on Qt's offscreen platform: the look's role, name, state and
// action are the interface's; its painted elements are children with their own names, states, places and
// actions, which do nothing while the widget is disabled, and an element that is gone no longer answers.
#include "app/theme/AccessibleParts.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <string>
#include <vector>

#include "tests/app/field/QtFieldEvents.h"
#include "tests/app/theme/PaintedWidget.h"

namespace quindle::app {
namespace {

using namespace testing_accessible;

class AccessibleParts : public ::testing::Test {
 protected:
  AccessibleParts() {
    testing_field::qtApp();
    heard = &events;
    previous = QAccessible::installUpdateHandler(listen);
    QAccessible::setActive(true);
  }
  ~AccessibleParts() override {
    QAccessible::setActive(false);
    QAccessible::installUpdateHandler(previous);
    heard = nullptr;
  }
  [[nodiscard]] std::size_t count(QAccessible::Event type, const QString& name) const {
    std::size_t n = 0;
    for (const Heard& h : events) n += h.type == type && h.name == name ? 1 : 0;
    return n;
  }

  std::vector<Heard> events;
  QAccessible::UpdateHandler previous = nullptr;
};

TEST_F(AccessibleParts, TheLookAndItsElementsAreTheInterface) {
  Shown shown;
  Painted widget;
  QAccessibleInterface* iface = heardAs(widget, shown);
  EXPECT_EQ(iface->role(), QAccessible::Grouping);
  EXPECT_EQ(iface->text(QAccessible::Name), "Titel");
  ASSERT_EQ(iface->childCount(), 2);
  QAccessibleInterface* second = iface->child(1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->text(QAccessible::Name), "zwei");
  EXPECT_EQ(second->role(), QAccessible::RadioButton);
  EXPECT_TRUE(second->state().checked);
  EXPECT_FALSE(iface->child(0)->state().checked);
  EXPECT_EQ(second->parent(), iface);
  EXPECT_EQ(iface->indexOfChild(second), 1);
  EXPECT_EQ(second->rect(), QRect(widget.mapToGlobal(QPoint(50, 10)), QSize(40, 20)));
  EXPECT_EQ(iface->child(0), iface->child(0)) << "an element keeps its interface";

  // Pressing an element runs its action; pressing the whole toggles the widget's own.
  ASSERT_NE(second->actionInterface(), nullptr);
  EXPECT_EQ(second->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::toggleAction()});
  second->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_EQ(shown.pressed, 1);
  iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(shown.on);
  EXPECT_TRUE(iface->state().checked);

  // A disabled widget's elements do nothing.
  widget.setEnabled(false);
  EXPECT_TRUE(second->actionInterface()->actionNames().isEmpty());
  second->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_EQ(shown.pressed, 1);

  // An element that is gone is no child and its interface no longer answers.
  shown.buttons = {"eins"};
  EXPECT_EQ(iface->childCount(), 1);
  EXPECT_FALSE(second->isValid());
}

}  // namespace
}  // namespace quindle::app
