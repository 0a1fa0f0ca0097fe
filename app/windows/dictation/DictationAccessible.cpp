// How the dictation area's painted parts are heard: the round button by what it does ("Aufnahme starten":
// it shows only a microphone), the clock by its time; the level rings and the turning wheel say nothing the
// panel's title does not ("Aufnahme läuft", "Wird umgewandelt …") and are not heard.
#include "app/theme/AccessibleParts.h"
#include "app/windows/common/WindowsAccessibility.h"
#include "app/windows/dictation/DictationShapes.h"
#include "app/windows/dictation/RollingClock.h"
#include "app/windows/main/ThemedLabel.h"

namespace quindle::app {

QAccessibleInterface* dictationAccessible(QObject* object) {
  if (auto* mic = dynamic_cast<MicCircleButton*>(object)) {
    AccessibleLook look;
    look.role = QAccessible::Button;
    look.name = [] { return uiText("Aufnahme starten"); };
    return paintedAccessible(mic, std::move(look));
  }
  if (auto* clock = dynamic_cast<RollingClock*>(object)) {
    AccessibleLook look;
    look.role = QAccessible::StaticText;
    look.name = [clock] { return clock->text(); };
    return paintedAccessible(clock, std::move(look));
  }
  if (auto* rings = dynamic_cast<LevelRings*>(object)) {
    markDecoration(rings);
    return paintedAccessible(rings, {.role = QAccessible::Graphic});
  }
  if (auto* wheel = dynamic_cast<SpinnerWheel*>(object)) {
    markDecoration(wheel);
    return paintedAccessible(wheel, {.role = QAccessible::Graphic});
  }
  return nullptr;
}

}  // namespace quindle::app
