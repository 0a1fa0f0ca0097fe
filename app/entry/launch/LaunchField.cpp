#include "app/entry/launch/LaunchField.h"

#include <QGuiApplication>

#include "app/base/Log.h"
#include "app/base/NotificationBus.h"
#include "app/field/qt/QtFieldPanel.h"
#include "app/field/qt/QtLayerSurface.h"
#include "core/L10n.h"
#include "core/LS.h"

namespace quindle::app {

LaunchField::LaunchField(Scheduler& scheduler, Settings& settings, platform::defaults::SettingsStore& defaults)
    : hud_({scheduler, settings, defaults, qtFieldPanelMaker(FieldController::fieldPrefs(settings)), qtFieldScreens,
            qtFieldPointer, [](std::string_view line) { Log::app(line); }}),
      field_(hud_) {
  shapeWatch_ = settings.hudLayout.observe([this](const std::string&) { field_.redraw(); });
  barWatch_ = settings.hudMinimized.observe([this](bool) { field_.redraw(); });
  // The main window's control shows or hides the field and says which a click does; the field's own close
  // button hides it the same way, past the controller.
  hud_.onUpChange = [](bool up) { NotificationBus::standard().post(up ? tarnWickFieldUp : tarnWickFieldDown); };
  hideAsked_ = NotificationBus::standard().observe(tarnWickHideField, [this](const Notification&) {
    Log::app("field hidden (main window)");
    field_.hide();
  });
}

void LaunchField::sayWaylandSurface(std::vector<std::string>& missing, std::vector<std::string>& shown) {
  if (!QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) return;
  if (QtLayerSurface::shell() != nullptr) {
    Log::app("field and picker: layer surfaces of the compositor, never given the keyboard");
    return;
  }
  Log::app("field and picker as layer surfaces unavailable: " + QtLayerSurface::problem());
  // Said once, at start: a window of its own would take the keyboard at every recording.
  const std::string field = core::T(
      core::LS("Das Diktatfeld braucht hier XWayland: ohne X11 und ohne Layer-Shell des Compositors nähme es bei "
               "jeder Aufnahme die Tastatur. Diktate landen weiter in der Zwischenablage."));
  missing.push_back(field);
  shown.push_back(field);
}

}  // namespace quindle::app
