#include "app/theme/DesktopScheme.h"

#include <QApplication>
#include <QPalette>

namespace quindle::app {
namespace {

std::optional<platform::desktop::ColorScheme>& known() {
  // The first read blocks for the portal's answer; every later one is what the watch heard.
  static std::optional<platform::desktop::ColorScheme> scheme = platform::desktop::readColorScheme({});
  return scheme;
}

}  // namespace

std::optional<platform::desktop::ColorScheme> desktopColorScheme() { return known(); }

void setDesktopColorScheme(platform::desktop::ColorScheme scheme) { known() = scheme; }

Appearance desktopAppearance() {
  const auto scheme = desktopColorScheme();
  if (scheme == platform::desktop::ColorScheme::dark) return Appearance::dark;
  if (scheme == platform::desktop::ColorScheme::light) return Appearance::light;
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
      QApplication::palette().color(QPalette::Window).lightness() < 128) {
    return Appearance::dark;
  }
  return Appearance::light;
}

}  // namespace quindle::app
