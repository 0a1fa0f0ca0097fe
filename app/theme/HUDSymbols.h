// The symbols of the heads-up display and the target picker, drawn as our own vector glyphs: one for each
// symbol name they use ("waveform", "record.circle.fill", "xmark", …), each of the same meaning as the name says. A
// name without a glyph draws a small dot, so a new name shows up as visibly missing rather than as nothing. Main thread
// only (QPainter).
#pragma once

#include <QColor>
#include <QRectF>

#include <span>
#include <string_view>

#include "app/theme/HUDFont.h"

class QPainter;

namespace quindle::app {

// Every name that has a glyph.
[[nodiscard]] std::span<const std::string_view> hudSymbolNames();
[[nodiscard]] bool hasHUDSymbol(std::string_view name);

// Draws the glyph filling `box` (a square works best) in `color`; heavier weights draw thicker strokes.
void drawHUDSymbol(QPainter& painter, std::string_view name, const QRectF& box, const QColor& color,
                   HUDFontWeight weight);

}  // namespace quindle::app
