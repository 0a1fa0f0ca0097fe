#include "app/windows/common/Appearance.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include <cstdint>

#include "app/theme/DesktopScheme.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"

namespace quindle::app {

Appearance decideAppearance(std::optional<platform::desktop::ColorScheme> portal, bool toolkitDark,
                            const Palette& palette) {
  Appearance system = toolkitDark ? Appearance::dark : Appearance::light;
  if (portal == platform::desktop::ColorScheme::dark) system = Appearance::dark;
  if (portal == platform::desktop::ColorScheme::light) system = Appearance::light;
  return palette.appearance(system);
}

namespace {

QColor appearanceColor(const DynamicColor& color, Appearance appearance) {
  const Rgba r = color.resolve(appearance);
  return QColor::fromRgbF(float(r.red), float(r.green), float(r.blue), float(r.alpha));
}

// White on the accent where it reads, else the dark paper: a dark form's pale accent (a highlighted menu
// entry, a selection) under white text falls short of the 4.5:1 every text keeps.
QColor textOnAccent(Appearance appearance) {
  const std::uint32_t accent = Theme::dorv().word(appearance);
  const std::uint32_t deep = Theme::paper().word(Appearance::dark);
  return QColor(QRgb(contrastRatio(0xFFFFFF, accent) >= contrastRatio(deep, accent) ? 0xFFFFFF : deep));
}

}  // namespace

QPalette windowPalette(Appearance appearance) {
  const QColor paper = appearanceColor(Theme::paper(), appearance);
  const QColor card = appearanceColor(Theme::card(), appearance);
  const QColor ink = appearanceColor(Theme::ink(), appearance);
  const QColor muted = appearanceColor(Theme::muted(), appearance);
  const QColor line = appearanceColor(Theme::line(), appearance);
  const QColor accent = appearanceColor(Theme::dorv(), appearance);
  QPalette pal(QApplication::palette());
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool off = group == QPalette::Disabled;
    pal.setColor(group, QPalette::Window, paper);
    pal.setColor(group, QPalette::WindowText, off ? muted : ink);
    pal.setColor(group, QPalette::Base, off ? paper : card);
    pal.setColor(group, QPalette::AlternateBase, paper);
    pal.setColor(group, QPalette::Text, off ? muted : ink);
    pal.setColor(group, QPalette::PlaceholderText, muted);
    pal.setColor(group, QPalette::Button, off ? paper : card);
    pal.setColor(group, QPalette::ButtonText, off ? muted : ink);
    pal.setColor(group, QPalette::BrightText, Qt::white);
    // The bevels and frames the style draws around fields and buttons: hairlines, never white edges.
    pal.setColor(group, QPalette::Light, card);
    pal.setColor(group, QPalette::Midlight, card);
    pal.setColor(group, QPalette::Mid, line);
    pal.setColor(group, QPalette::Dark, line);
    pal.setColor(group, QPalette::Shadow, line);
    pal.setColor(group, QPalette::Highlight, off ? line : accent);
    pal.setColor(group, QPalette::HighlightedText, textOnAccent(appearance));
    pal.setColor(group, QPalette::Link, appearanceColor(Theme::dorvText(), appearance));
    pal.setColor(group, QPalette::ToolTipBase, card);
    pal.setColor(group, QPalette::ToolTipText, ink);
  }
  return pal;
}

void applyAppearance(QWidget& window) {
  setWindowAppearance(window, Palette::current().appearance(desktopAppearance()));
}

void setWindowAppearance(QWidget& window, Appearance appearance) {
  QWidget* top = window.window();
  top->setProperty(kWindowAppearanceProperty, static_cast<int>(appearance));
  // Dialogs and pop-up lists are windows of their own: they take the palette too.
  top->setAttribute(Qt::WA_WindowPropagation);
  top->setPalette(windowPalette(appearance == Appearance::dark ? Appearance::dark : Appearance::light));
  top->update();
}

void reapplyAppearanceEverywhere() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->property(kWindowAppearanceProperty).isValid()) applyAppearance(*top);
    top->update();
    for (QWidget* child : top->findChildren<QWidget*>()) child->update();
  }
}

Appearance appearanceOf(const QWidget& widget) { return controlAppearance(&widget); }

}  // namespace quindle::app
