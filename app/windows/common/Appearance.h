// Light or dark, decided per window: the desktop's colour-scheme preference where the settings portal
// answers (kept up to date as it changes, app/theme/DesktopScheme.h), else the lightness of the toolkit's
// palette; a palette held in one appearance ("Glas hell", "Glas dunkel") holds the window there either way. The window
// keeps its choice in a property the shared controls read when they paint, so colours resolve at paint time from the
// current palette and the window's appearance. Main thread only.
#pragma once

#include <optional>

#include "app/theme/Color.h"
#include "app/theme/Palette.h"
#include "platform/desktop/ColorScheme.h"

class QPalette;
class QWidget;

namespace quindle::app {

// The appearance for a window: the portal's scheme when it states one, else dark when the toolkit's
// window colour is dark; the palette's own when it holds one (a palette named light or dark).
[[nodiscard]] Appearance decideAppearance(std::optional<platform::desktop::ColorScheme> portal, bool toolkitDark,
                                          const Palette& palette);

// The toolkit palette of a window in this appearance, made of the current palette's colours: paper for
// the window, the card for fields and buttons, ink for text, muted for disabled and placeholder text, the
// accent for selections. The stock widgets inside the window (fields, pop-ups, buttons, scroll bars,
// dialogs and menus) take it, so none of them stays light in a dark window.
[[nodiscard]] QPalette windowPalette(Appearance appearance);

// Decides the window's appearance from the desktop and the current palette and stores it in the window.
void applyAppearance(QWidget& window);
// After the desktop's scheme or the palette changed: every open window that holds an appearance decides it
// anew, and every top-level widget (the field, the target list, dialogs) repaints, at once.
void reapplyAppearanceEverywhere();
// Stores a given appearance (pictures and tests choose theirs) and gives the window its palette.
void setWindowAppearance(QWidget& window, Appearance appearance);
// The appearance the widget's window holds, else the shared controls' default.
[[nodiscard]] Appearance appearanceOf(const QWidget& widget);

}  // namespace quindle::app
