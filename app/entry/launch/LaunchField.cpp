#include "app/entry/launch/LaunchField.h"

#include <QGuiApplication>

#include "app/base/Log.h"
#include "app/base/NotificationBus.h"
#include "app/entry/launch/UnshownField.h"
#include "app/field/qt/QtFieldPanel.h"
#include "app/field/qt/QtLayerSurface.h"
#include "core/L10n.h"
#include "core/LS.h"

namespace quindle::app {

LaunchField::LaunchField(Scheduler& scheduler, Settings& settings, platform::defaults::SettingsStore& defaults) {
  if (!canShowField()) {
    field_ = std::make_unique<UnshownField>();
    return;
  }
  controller_ = std::make_unique<FieldController>(
      FieldControllerSeams{scheduler, settings, defaults, qtFieldPanelMaker(FieldController::fieldPrefs(settings)),
                           qtFieldScreens, qtFieldPointer, [](std::string_view line) { Log::app(line); }});
  field_ = std::make_unique<FieldControllerPort>(*controller_);
  shapeWatch_ = settings.hudLayout.observe([this](const std::string&) { field_->redraw(); });
  barWatch_ = settings.hudMinimized.observe([this](bool) { field_->redraw(); });
  // The main window's control shows or hides the field and says which a click does; the field's own close
  // button hides it the same way, past the controller.
  controller_->onUpChange = [](bool up) { NotificationBus::standard().post(up ? tarnWickFieldUp : tarnWickFieldDown); };
  hideAsked_ = NotificationBus::standard().observe(tarnWickHideField, [this](const Notification&) {
    Log::app("field hidden (main window)");
    field_->hide();
  });
}

bool LaunchField::canShowField() {
  return !QGuiApplication::platformName().startsWith(QStringLiteral("wayland")) || QtLayerSurface::shell() != nullptr;
}

void LaunchField::sayWaylandSurface(std::vector<std::string>& missing, std::vector<std::string>& shown) {
  if (!QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
    if (QtLayerSurface::onXWayland()) Log::app("field: a layer surface of the compositor beside XWayland");
    return;
  }
  if (QtLayerSurface::shell() != nullptr) {
    Log::app("field and picker: layer surfaces of the compositor, never given the keyboard");
    return;
  }
  Log::app("field and picker as layer surfaces unavailable: " + QtLayerSurface::problem() + "; no field is shown");
  // Said once, at start. The history is named, not the clipboard: the compositor takes the clipboard only
  // from the window with the keyboard, which Quindle's never is while the user writes elsewhere.
  const std::string field = core::T(
      core::LS("Ohne XWayland zeigt Quindle hier kein Diktatfeld: Dieser Desktop bietet kein Fenster, das nie die "
               "Tastatur nimmt, und das Feld nähme sie dir bei jeder Aufnahme. Deine Diktate stehen im Verlauf im "
               "Quindle-Fenster."));
  missing.push_back(field);
  shown.push_back(field);
}

}  // namespace quindle::app
