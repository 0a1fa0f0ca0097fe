// How the windows' common parts are heard: a clamped text reads what it shows (its whole text, or the
// shown part ending in "…" while it is folded), and the confirming line under a list reads its text.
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

}  // namespace

QAccessibleInterface* commonAccessible(QObject* object) {
  if (auto* label = dynamic_cast<ClampedLabel*>(object)) {
    AccessibleLook look;
    look.role = QAccessible::StaticText;
    look.name = [label] { return shownPart(*label); };
    return paintedAccessible(label, std::move(look));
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
