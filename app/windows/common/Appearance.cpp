#include "app/windows/common/Appearance.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include "app/theme/SharedControls.h"

namespace quindle::app {

Appearance decideAppearance(std::optional<platform::desktop::ColorScheme> portal, bool toolkitDark,
                            const Palette& palette) {
  Appearance system = toolkitDark ? Appearance::dark : Appearance::light;
  if (portal == platform::desktop::ColorScheme::dark) system = Appearance::dark;
  if (portal == platform::desktop::ColorScheme::light) system = Appearance::light;
  return palette.appearance(system);
}

std::optional<platform::desktop::ColorScheme> desktopColorScheme() {
  static const std::optional<platform::desktop::ColorScheme> scheme = platform::desktop::readColorScheme({});
  return scheme;
}

void applyAppearance(QWidget& window) {
  const bool toolkitDark = QApplication::palette().color(QPalette::Window).lightness() < 128;
  setWindowAppearance(window, decideAppearance(desktopColorScheme(), toolkitDark, Palette::current()));
}

void setWindowAppearance(QWidget& window, Appearance appearance) {
  window.window()->setProperty(kWindowAppearanceProperty, static_cast<int>(appearance));
  window.window()->update();
}

Appearance appearanceOf(const QWidget& widget) { return controlAppearance(&widget); }

}  // namespace quindle::app
