// Where the field stands on the screen: docked to one of eight anchors 10 pt inside the visible area, at a
// saved top-left corner, or at the top centre. Pure geometry over the screens it is given; the controller
// (FieldController) reads and writes the preferences and moves the panel.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/field/data/FieldBand.h"
#include "app/field/data/FieldGeometry.h"

namespace quindle::app {

// A screen as the window system describes it, in screen coordinates: its whole frame and the part that
// panels, docks and tray bars leave free.
struct FieldScreen {
  Rect frame;
  Rect visibleFrame;
  bool operator==(const FieldScreen&) const = default;
};

namespace FieldPlacement {

// The anchor codes in the order that wins ties: top left, top, top right, left, right, bottom left, bottom,
// bottom right.
inline constexpr std::array<std::string_view, 8> anchors = {"tl", "t", "tr", "l", "r", "bl", "b", "br"};

// The origin that puts a panel of this size at the anchor inside the rectangle, 10 pt from its edges. A
// code that names no edge ("", "x") gives the centre.
[[nodiscard]] Point origin(std::string_view anchor, Size size, const Rect& in);

// The pill docks only at the top or bottom edge: "l" becomes "tl", "r" "tr"; the others stay.
[[nodiscard]] std::string pillAnchor(std::string_view anchor);

// The anchor nearest to the panel's centre; on equal distances the earlier code.
[[nodiscard]] std::string_view nearestAnchor(const Rect& panel, const Rect& visible);

// The stored top-left corner ("hudTopLeft": x and top y) as a usable origin: the first screen whose frame
// holds the point (x + 40, top − 20) takes it. Nothing when no screen does.
[[nodiscard]] std::optional<Point> savedCornerOrigin(Point topLeft, double panelHeight,
                                                     std::span<const FieldScreen> screens);

// Top centre of the visible area, 10 pt below its top.
[[nodiscard]] Point topCentre(Size size, const Rect& visible);

}  // namespace FieldPlacement
}  // namespace quindle::app
