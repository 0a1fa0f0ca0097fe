// Paints a field description (FieldDescription.h) with QPainter: the glass material behind the field, then every
// element back to front in its colour for the appearance, with the hover highlight of a glyph button and
// the glowing button's pulse. It paints what the description says and decides nothing of its own; the
// field widget, the tip panel, the self-test pictures and the benchmark all draw through it.
// Main thread only.
#pragma once

#include <QImage>
#include <QRectF>

#include <functional>
#include <string>
#include <vector>

#include "app/field/data/FieldDescription.h"
#include "app/theme/Color.h"

class QPainter;

namespace quindle::app {

struct FieldPaintState {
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

// The field's glass and its own background with their border, kept as a picture from one paint of a field
// to the next: the largest fill and the longest outline of a frame, the same in every frame of a field that
// keeps its size and colours. Used where the painter lays the field on whole device pixels at scale 1 or 2;
// elsewhere the shell is painted afresh.
class FieldShellCache {
 public:
  FieldShellCache();
  ~FieldShellCache();
  FieldShellCache(const FieldShellCache&) = delete;
  FieldShellCache& operator=(const FieldShellCache&) = delete;

  // Lays the shell described by `key` (drawn by `paintShell` when it is not kept) on the painter; false
  // when the painter's transform does not allow it, and nothing was painted.
  bool paint(QPainter& p, std::vector<double> key, Size size,
             const std::function<void(QPainter&, bool ontoClear)>& paintShell);

 private:
  QImage picture_;
  std::vector<double> key_;
};

// Paints the description into the painter's current coordinates, one unit a point, top left at (0, 0).
// With a shell cache, the glass and the field's background come from it when they can.
void paintField(QPainter& painter, const FieldDescription& description, const FieldPaintState& state,
                FieldShellCache* shell = nullptr);

// The description as a picture `scale` pixels a point (device pixel ratio `scale`), transparent around the
// field's rounded corners.
[[nodiscard]] QImage renderField(const FieldDescription& description, const FieldPaintState& state, double scale);

// The regular material of the field's glass, as a translucent fill for the appearance.
[[nodiscard]] Rgba fieldMaterial(Appearance appearance);

}  // namespace quindle::app
