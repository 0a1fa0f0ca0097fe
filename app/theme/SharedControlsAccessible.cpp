// How the shared controls are heard: a switch row is a check box that is checked while it shows on, with
// "an" or "aus" as its value; the progress bar says its value; a heading and a key cap read their texts;
// the passive switch picture is left to the row that owns it.
#include "app/theme/AccessibleParts.h"
#include "app/theme/SharedControls.h"
#include "core/L10n.h"

namespace quindle::app {
namespace {

QAccessibleInterface* sharedControls(QObject* object) {
  if (auto* sw = dynamic_cast<BandSwitch*>(object)) {
    AccessibleLook look;
    look.role = QAccessible::CheckBox;
    look.name = [sw] { return sw->text(); };
    look.value = [sw] { return sw->valueText(); };
    look.state = [sw](QAccessible::State& s) {
      s.checkable = true;
      s.checked = sw->shownOn();
    };
    return paintedAccessible(sw, std::move(look));
  }
  if (auto* bar = dynamic_cast<DorvBar*>(object)) {
    AccessibleLook look;
    look.role = QAccessible::ProgressBar;
    look.name = [bar] {
      const QString own = bar->accessibleName();
      return own.isEmpty() ? QString::fromStdString(core::T(core::LS("Fortschritt"))) : own;
    };
    look.fraction = [bar] { return std::optional<double>(bar->value()); };
    return paintedAccessible(bar, std::move(look));
  }
  if (auto* kicker = dynamic_cast<Kicker*>(object)) {
    AccessibleLook look;
    look.role = QAccessible::StaticText;
    look.name = [kicker] { return kicker->shown(); };
    return paintedAccessible(kicker, std::move(look));
  }
  if (auto* cap = dynamic_cast<Keycap*>(object)) {
    AccessibleLook look;
    look.role = QAccessible::StaticText;
    look.name = [cap] { return cap->text(); };
    return paintedAccessible(cap, std::move(look));
  }
  if (auto* toggle = dynamic_cast<MiniToggle*>(object)) {
    markDecoration(toggle);
    return paintedAccessible(toggle, {.role = QAccessible::Graphic});
  }
  return nullptr;
}

}  // namespace

void installSharedControlsAccessibility() { addAccessibleFamily(sharedControls); }

}  // namespace quindle::app
