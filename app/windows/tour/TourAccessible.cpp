// How the guided tour's bubble is heard: a dialog named by its step's title, holding its counter, its text
// and its buttons.
#include "app/theme/AccessibleParts.h"
#include "app/windows/common/WindowsAccessibility.h"
#include "app/windows/tour/TourBubble.h"

namespace quindle::app {

QAccessibleInterface* tourAccessible(QObject* object) {
  if (auto* bubble = dynamic_cast<TourBubble*>(object)) {
    AccessibleLook look;
    look.role = QAccessible::Dialog;
    // Its window title is its step's title, set before its parts are made.
    look.name = [bubble] { return bubble->windowTitle(); };
    return paintedAccessible(bubble, std::move(look));
  }
  return nullptr;
}

}  // namespace quindle::app
