// Points, sizes and rectangles of the floating field, in points with the origin at the bottom left and y
// growing upwards: screen coordinates have it at the bottom left of the main screen, field coordinates at
// the bottom left of the field. Qt counts from the top left with y growing downwards; the conversions
// between the two live here so that no view does its own arithmetic.
#pragma once

#include <cmath>

namespace quindle::app {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;  // bottom-left corner
  Size size;

  [[nodiscard]] double minX() const { return origin.x; }
  [[nodiscard]] double minY() const { return origin.y; }
  [[nodiscard]] double maxX() const { return origin.x + size.width; }
  [[nodiscard]] double maxY() const { return origin.y + size.height; }
  [[nodiscard]] double midX() const { return origin.x + size.width / 2; }
  [[nodiscard]] double midY() const { return origin.y + size.height / 2; }
  [[nodiscard]] Point center() const { return {midX(), midY()}; }
  // Edges included on the low side, excluded on the high side, so two rectangles that touch share no point.
  [[nodiscard]] bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }

  bool operator==(const Rect&) const = default;
};

[[nodiscard]] inline Rect makeRect(double x, double y, double width, double height) {
  return {{x, y}, {width, height}};
}

[[nodiscard]] inline double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Conversions between bottom-left coordinates and Qt's top-left ones inside a container of this height:
// the main screen's full height for screen coordinates, the field's height for field coordinates. Each is
// its own inverse.
[[nodiscard]] inline Rect flipRect(const Rect& r, double containerHeight) {
  return {{r.origin.x, containerHeight - r.origin.y - r.size.height}, r.size};
}
[[nodiscard]] inline Point flipPoint(Point p, double containerHeight) { return {p.x, containerHeight - p.y}; }

}  // namespace quindle::app
