// The symbols of the floating field, the target picker and the windows, drawn as our own vector glyphs: one for each
// symbol name they use ("waveform", "media-record", "xmark", …), each of the same meaning as the name says. A
// name without a glyph draws a small dot, so a new name shows up as visibly missing rather than as nothing. Main thread
// only (QPainter).
#pragma once

#include <QColor>
#include <QRectF>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/theme/PaintedFont.h"

class QPainter;

namespace quindle::app {

// Every name that has a glyph.
[[nodiscard]] std::span<const std::string_view> symbolNames();
[[nodiscard]] bool hasSymbol(std::string_view name);
// The names drawn so far that have no glyph (drawn as the dot), sorted: the tests that show every view
// ask it, so that a symbol a view names but nobody drew cannot hide behind the dot.
[[nodiscard]] std::vector<std::string> missingSymbolNames();

// Draws the glyph filling `box` (a square works best) in `color`; heavier weights draw thicker strokes.
void drawSymbol(QPainter& painter, std::string_view name, const QRectF& box, const QColor& color,
                PaintedFontWeight weight);

}  // namespace quindle::app
