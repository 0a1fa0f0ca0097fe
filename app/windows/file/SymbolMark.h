// A symbol of the file area as a small widget: the glyph in a theme colour, optionally on a filled circle
// (the meeting panel's badge, a speaker's colour dot). Colours resolve at every paint, in the appearance of
// the window the mark is in. Main thread only.
#pragma once

#include <QWidget>

#include <optional>
#include <string>

#include "app/theme/Color.h"
#include "app/theme/PaintedFont.h"

namespace quindle::app {

class SymbolMark final : public QWidget {
 public:
  // A glyph `glyphSize` square, centred in a widget `side` square; an empty name draws only the circle.
  SymbolMark(std::string name, double glyphSize, DynamicColor color, int side, QWidget* parent = nullptr,
             PaintedFontWeight weight = PaintedFontWeight::regular);
  // A filled circle as large as the widget behind the glyph, at `opacity` of its colour.
  void setCircle(DynamicColor color, double opacity);
  void setSymbol(std::string name, DynamicColor color);
  [[nodiscard]] const std::string& symbol() const { return name_; }
  // The circle's colour as it is painted now (none without a circle).
  [[nodiscard]] std::optional<Rgba> circleColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string name_;
  double glyphSize_;
  DynamicColor color_;
  PaintedFontWeight weight_;
  std::optional<DynamicColor> circle_;
  double circleOpacity_ = 1;
};

}  // namespace quindle::app
