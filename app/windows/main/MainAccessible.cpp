// How the main window's own parts are heard: its painted texts as labels, and each area button as a page
// tab, selected while its area shows, pressed to show it.
#include "app/theme/AccessibleParts.h"
#include "app/windows/common/WindowsAccessibility.h"
#include "app/windows/main/MainHeader.h"
#include "app/windows/main/ThemedLabel.h"

namespace quindle::app {

QAccessibleInterface* mainAccessible(QObject* object) {
  if (auto* label = dynamic_cast<ThemedLabel*>(object)) {
    AccessibleLook look;
    look.role = QAccessible::StaticText;
    look.name = [label] { return label->text(); };
    return paintedAccessible(label, std::move(look));
  }
  if (auto* area = dynamic_cast<AreaButton*>(object)) {
    AccessibleLook look;
    look.role = QAccessible::PageTab;
    look.name = [area] { return area->text(); };
    look.state = [area](QAccessible::State& s) {
      s.selectable = true;
      s.selected = area->selected();
    };
    return paintedAccessible(area, std::move(look));
  }
  return nullptr;
}

}  // namespace quindle::app
