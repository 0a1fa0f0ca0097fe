// How a page row is heard: a list item named by the page's title, holding its texts and its buttons.
#include "app/theme/AccessibleParts.h"
#include "app/windows/common/WindowsAccessibility.h"
#include "app/windows/pages/PageRow.h"

namespace quindle::app {

QAccessibleInterface* pagesAccessible(QObject* object) {
  if (auto* row = dynamic_cast<PageRow*>(object)) {
    AccessibleLook look;
    look.role = QAccessible::ListItem;
    look.name = [row] { return QString::fromStdString(row->page().title); };
    return paintedAccessible(row, std::move(look));
  }
  return nullptr;
}

}  // namespace quindle::app
