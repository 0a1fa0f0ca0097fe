// The desktop's fonts for every window, the field and the picker: the interface font the desktop names
// (the application font, which Qt takes from the platform theme's general font; with no theme, Qt's
// "Sans Serif", which is fontconfig's sans-serif), fontconfig's serif for the serif titles and its
// monospace for code. A weight the family has no face for takes the nearest one it has: semibold is the
// family's own semibold (or medium) where it has one, else its bold. Sizes are the design's pixels, scaled
// by the desktop font's size against the 10 pt most desktops ship. Main thread only (Qt's font machinery).
#pragma once

#include <QFont>
#include <QString>

namespace quindle::app {

enum class FontFamily { sans, serif, monospaced };

// The family that draws this kind of text on this desktop (a real family, never an alias).
[[nodiscard]] QString desktopFamily(FontFamily family);
// The weight drawn for `wanted` (a QFont::Weight) in `family`: a face the family has.
[[nodiscard]] QFont::Weight drawnWeight(const QString& family, int wanted);
// How much the desktop's font size enlarges or reduces the design's sizes: 1 for a desktop that names
// no size of its own or names 10 pt; between 0.8 and 1.5.
[[nodiscard]] double desktopFontScale();
// The font for a text of `pixels` design pixels in `weight` (a QFont::Weight), scaled by
// desktopFontScale() unless `scaled` is false (the field, whose parts have fixed sizes).
[[nodiscard]] QFont desktopFont(double pixels, int weight, FontFamily family = FontFamily::sans, bool scaled = true);

}  // namespace quindle::app
