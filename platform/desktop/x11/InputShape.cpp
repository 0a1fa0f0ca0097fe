/*
 * Sets and reads the input shape of a window, converting between int rectangles and the 16-bit
 * ones of Xlib. Both directions refuse a dead connection or window 0, ask for the extension, and
 * only then send the request under an error trap.
 */
#include "platform/desktop/x11/InputShape.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <climits>

#include "platform/desktop/x11/XErrors.h"

namespace quindle::platform::desktop::x11 {
namespace {

bool hasShape(Display* d) {
  int event = 0;
  int error = 0;
  return XShapeQueryExtension(d, &event, &error) != 0;
}

// A bare cast would wrap: 40000 would become -25536, where this gives 32767.
short clampShort(int v) { return static_cast<short>(v < SHRT_MIN ? SHRT_MIN : v > SHRT_MAX ? SHRT_MAX : v); }
unsigned short clampSize(int v) { return static_cast<unsigned short>(v < 0 ? 0 : v > USHRT_MAX ? USHRT_MAX : v); }

}  // namespace

bool setInputShape(const X11Connection& c, unsigned long window, const std::vector<ShapeRectangle>& rectangles) {
  if (!c.alive() || window == 0) return false;
  Display* d = c.display();
  if (!hasShape(d)) return false;
  std::vector<XRectangle> xr;
  xr.reserve(rectangles.size());
  for (const ShapeRectangle& r : rectangles) {
    // Empty rectangles add nothing to the union; if all are dropped, the shape is empty, as for an
    // empty list.
    if (r.width <= 0 || r.height <= 0) continue;
    xr.push_back({clampShort(r.x), clampShort(r.y), clampSize(r.width), clampSize(r.height)});
  }
  ErrorTrap trap(d);
  // Unsorted: the server sorts; a wrong ordering claim would be a BadMatch.
  XShapeCombineRectangles(d, window, ShapeInput, 0, 0, xr.data(), static_cast<int>(xr.size()), ShapeSet, Unsorted);
  // Waited for, so that a click the caller sends next meets the new shape.
  return trap.collect().empty() && c.alive();
}

std::optional<std::vector<ShapeRectangle>> inputShape(const X11Connection& c, unsigned long window) {
  if (!c.alive() || window == 0) return std::nullopt;
  Display* d = c.display();
  if (!hasShape(d)) return std::nullopt;
  ErrorTrap trap(d);
  int count = 0;
  int ordering = 0;
  XRectangle* xr = XShapeGetRectangles(d, window, ShapeInput, &count, &ordering);
  const bool failed = !trap.collect().empty() || !c.alive();
  std::vector<ShapeRectangle> out;
  // The server keeps a region, not the list it was given, so the rectangles may be split or
  // ordered differently from those set.
  for (int i = 0; i < count && xr != nullptr; ++i) out.push_back({xr[i].x, xr[i].y, xr[i].width, xr[i].height});
  if (xr != nullptr) XFree(xr);
  // Returned only now, so that the array is freed on failure too.
  if (failed) return std::nullopt;
  return out;
}

}  // namespace quindle::platform::desktop::x11
