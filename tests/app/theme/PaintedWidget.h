// The painted widget of the AccessibleParts tests: a title, a switch and buttons, each a painted element, and a
// status it announces,
// heard through a look of the test's own family; and a listener in place of the bus.
#pragma once

#include <QAccessible>
#include <QPainter>
#include <QWidget>

#include <string>
#include <vector>

#include "app/theme/AccessibleParts.h"

namespace quindle::app::testing_accessible {

// What the test's widget paints: a title, a switch and two buttons, each a painted element.
struct Shown {
  QString title = "Titel";
  bool on = false;
  std::vector<std::string> buttons = {"eins", "zwei"};
  int pressed = 0;
  QString status = "Bereit";  // what it says of the state of things
};

class Painted final : public QWidget {
 public:
  Painted() { resize(200, 60); }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override { QPainter(this).fillRect(rect(), Qt::white); }
};

struct Heard {
  QAccessible::Event type;
  QString name;
};
inline std::vector<Heard>* heard = nullptr;

inline void listen(QAccessibleEvent* event) {
  if (heard == nullptr) return;
  QAccessibleInterface* iface = event->accessibleInterface();
  heard->push_back({event->type(), iface != nullptr ? iface->text(QAccessible::Name) : QString()});
}

inline QAccessibleInterface* lookOf(Painted& widget, Shown& shown) {
  AccessibleLook look;
  look.role = QAccessible::Grouping;
  look.name = [&shown] { return shown.title; };
  look.state = [&shown](QAccessible::State& s) { s.checked = shown.on; };
  look.press = [&shown] { shown.on = !shown.on; };
  look.announcement = [&shown] { return shown.status; };
  look.nodes = [&shown] {
    std::vector<AccessibleNode> nodes;
    int x = 0;
    for (const std::string& b : shown.buttons) {
      AccessibleNode node;
      node.key = b;
      node.role = QAccessible::RadioButton;
      node.name = QString::fromStdString(b);
      node.state.checkable = true;
      node.state.checked = b == "zwei";
      node.rect = QRect(x, 10, 40, 20);
      node.press = [&shown] { ++shown.pressed; };
      nodes.push_back(std::move(node));
      x += 50;
    }
    return nodes;
  };
  return paintedAccessible(&widget, std::move(look));
}

// The family of the test's widget, heard as what `current` shows.
inline Shown* current = nullptr;
inline QAccessibleInterface* testFamily(QObject* object) {
  auto* widget = dynamic_cast<Painted*>(object);
  return widget != nullptr && current != nullptr ? lookOf(*widget, *current) : nullptr;
}

inline QAccessibleInterface* heardAs(Painted& widget, Shown& shown) {
  current = &shown;
  addAccessibleFamily(testFamily);
  return QAccessible::queryAccessibleInterface(&widget);
}

inline void paint(QWidget& w) {
  if (!w.isVisible()) w.show();
  w.repaint();
}

}  // namespace quindle::app::testing_accessible
