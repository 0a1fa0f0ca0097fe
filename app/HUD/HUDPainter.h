// Paints a field description (HUDField.h) with QPainter: the glass material behind the field, then every
// element back to front in its colour for the appearance, with the hover highlight of a glyph button and
// the glowing button's pulse. It paints what the description says and decides nothing of its own; the
// field widget, the tip panel, the self-test pictures and the benchmark all draw through it.
// Main thread only.
#pragma once

#include <QImage>
#include <QRectF>

#include <string>

#include "app/HUD/HUDField.h"
#include "app/Views/Color.h"

class QPainter;

namespace quindle::app {

struct HUDPaintState {
  Appearance appearance = Appearance::light;
  DynamicColor tint = DynamicColor::fixed(0, 0);
  std::string hovered;          // id of the button under the pointer; empty: none
  double glow = 0;              // the glowing button's pulse: 0 at rest, 1 lit
  bool glass = true;            // the material behind the field; the tip has none
  bool opaqueMaterial = false;  // without a compositor nothing shows through, so the material is solid
  bool ontoClear = false;       // the field is painted onto transparent pixels (its own picture)
  QRectF clip;                  // the part being repainted, top-down points; empty: the whole field
  // What is painted: everything; everything but the glowing button; or that button alone (over nothing),
  // so that a view can keep the still parts and redraw only the pulse.
  enum class Layer { all, still, glow };
  Layer layer = Layer::all;
};

// Paints the description into the painter's current coordinates, one unit a point, top left at (0, 0).
void paintHUD(QPainter& painter, const HUDFieldDescription& description, const HUDPaintState& state);

// The description as a picture `scale` pixels a point (device pixel ratio `scale`), transparent around the
// field's rounded corners.
[[nodiscard]] QImage renderHUD(const HUDFieldDescription& description, const HUDPaintState& state, double scale);

// The regular material of the field's glass, as a translucent fill for the appearance.
[[nodiscard]] Rgba hudMaterial(Appearance appearance);

}  // namespace quindle::app
