// How a history row is heard: a list item named by its date and label, holding its text and its buttons.
#include "app/model/History.h"
#include "app/theme/AccessibleParts.h"
#include "app/windows/common/WindowsAccessibility.h"
#include "app/windows/history/HistoryRow.h"

namespace quindle::app {

QAccessibleInterface* historyAccessible(QObject* object) {
  if (auto* row = dynamic_cast<HistoryRow*>(object)) {
    AccessibleLook look;
    look.role = QAccessible::ListItem;
    look.name = [row] {
      return HistoryRow::dateText(row->entry().date) + QStringLiteral(" · ") +
             QString::fromStdString(History::label(row->entry()));
    };
    look.state = [row](QAccessible::State& s) { s.expanded = row->state().expanded; };
    return paintedAccessible(row, std::move(look));
  }
  return nullptr;
}

}  // namespace quindle::app
