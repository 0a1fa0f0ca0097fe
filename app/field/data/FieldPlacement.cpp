/*
 * Turns anchor codes and saved corners into panel origins by plain arithmetic, without shared
 * state. Y grows upwards and an origin is the panel's bottom-left corner, so top placements
 * subtract the panel height. The nearest-anchor search runs each code through the same origin
 * calculation that docks a panel.
 */
#include "app/field/data/FieldPlacement.h"

#include <limits>

namespace quindle::app::FieldPlacement {

Point origin(std::string_view anchor, Size size, const Rect& in) {
  constexpr double margin = 10;
  Point p;
  // The last letter sets x and the first sets y, so "t" stays centred horizontally and "l"
  // vertically.
  if (anchor.ends_with('l')) {
    p.x = in.minX() + margin;
  } else if (anchor.ends_with('r')) {
    p.x = in.maxX() - margin - size.width;
  } else {
    p.x = in.midX() - size.width / 2;
  }
  if (anchor.starts_with('t')) {
    p.y = in.maxY() - margin - size.height;
  } else if (anchor.starts_with('b')) {
    p.y = in.minY() + margin;
  } else {
    p.y = in.midY() - size.height / 2;
  }
  return p;
}

std::string pillAnchor(std::string_view anchor) {
  std::string code = anchor.starts_with('b') ? "b" : "t";
  if (anchor.ends_with('l')) {
    code += 'l';
  } else if (anchor.ends_with('r')) {
    code += 'r';
  }
  return code;
}

std::string_view nearestAnchor(const Rect& panel, const Rect& visible) {
  const Point centre = panel.center();
  std::string_view best = "t";
  double bestDistance = std::numeric_limits<double>::max();
  for (const std::string_view code : anchors) {
    const Point o = origin(code, panel.size, visible);
    // Compares centres as if docked, so panel size affects the result.
    const double d = distance({o.x + panel.size.width / 2, o.y + panel.size.height / 2}, centre);
    if (d < bestDistance) {
      best = code;
      bestDistance = d;
    }
  }
  return best;
}

std::optional<Point> savedCornerOrigin(Point topLeft, double panelHeight, std::span<const FieldScreen> screens) {
  // Corner (100, 900) probes (140, 880); with height 200 the origin becomes (100, 700), not
  // clamped to the screen.
  const Point probe{topLeft.x + 40, topLeft.y - 20};
  for (const FieldScreen& s : screens) {
    if (s.frame.contains(probe)) return Point{topLeft.x, topLeft.y - panelHeight};
  }
  return std::nullopt;
}

Point topCentre(Size size, const Rect& visible) {
  return {visible.midX() - size.width / 2, visible.maxY() - size.height - 10};
}

}  // namespace quindle::app::FieldPlacement
