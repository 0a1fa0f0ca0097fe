// How the windows' common parts are heard: a clamped text reads what it shows (its whole text, or the
// shown part ending in "…" while it is folded), the confirming line under a list reads its text, and a
// pop-up list given a name of its own is heard by that name.
#include <QComboBox>

#include <string>
#include <vector>

#include "app/theme/AccessibleParts.h"
#include "app/windows/common/ClampedLabel.h"
#include "app/windows/common/NoticeLine.h"
#include "app/windows/common/WindowsAccessibility.h"

namespace quindle::app {
namespace {

// What a clamped text shows, as one string.
QString shownPart(const ClampedLabel& label) {
  const ClampedText& laid = label.laidOut();
  if (!laid.clamped || laid.lines.isEmpty()) return shownText(label.text());
  const qsizetype last = laid.lines.size() - 1;
  return laid.shown.left(laid.starts.at(last) + laid.shownLength(last)) + QStringLiteral("…");
}

// A pop-up list's entries, as a list of items.
std::vector<AccessibleNode> entriesOf(QComboBox& combo) {
  AccessibleNode list;
  list.key = "entries";
  list.role = QAccessible::List;
  for (int i = 0; i < combo.count(); ++i) {
    AccessibleNode entry;
    entry.key = std::to_string(i);
    entry.role = QAccessible::ListItem;
    entry.name = combo.itemText(i);
    entry.state.selectable = true;
    entry.state.selected = i == combo.currentIndex();
    entry.press = [&combo, i] {
      combo.setCurrentIndex(i);
      Q_EMIT combo.activated(i);
    };
    list.children.push_back(std::move(entry));
  }
  return {std::move(list)};
}

}  // namespace

QAccessibleInterface* commonAccessible(QObject* object) {
  if (auto* label = dynamic_cast<ClampedLabel*>(object)) {
    AccessibleLook look;
    look.role = QAccessible::StaticText;
    look.name = [label] { return shownPart(*label); };
    return paintedAccessible(label, std::move(look));
  }
  // Qt names a pop-up list on Linux by the entry it shows and leaves what it is for to a relation that only
  // a QLabel buddy makes; the windows' lists stand beside painted texts and are named instead ("Personen"),
  // which must be set before the first entry is added. The entry shown is heard after the name; its action
  // opens the list, and its entries are heard as Qt's own are, a list of them with the shown one selected,
  // each chosen by its action as a click chooses it.
  if (auto* combo = qobject_cast<QComboBox*>(object);
      combo != nullptr && !combo->isEditable() && !combo->accessibleName().isEmpty()) {
    AccessibleLook look;
    look.role = QAccessible::ComboBox;
    look.name = [combo] { return combo->accessibleName(); };
    look.description = [combo] { return combo->currentText(); };
    look.value = [combo] { return combo->currentText(); };
    look.press = [combo] { combo->showPopup(); };
    look.nodes = [combo] { return entriesOf(*combo); };
    return paintedAccessible(combo, std::move(look));
  }
  if (auto* notice = dynamic_cast<NoticeLine*>(object)) {
    AccessibleLook look;
    look.role = QAccessible::StatusBar;
    look.name = [notice] { return notice->text(); };
    return paintedAccessible(notice, std::move(look));
  }
  return nullptr;
}

}  // namespace quindle::app
