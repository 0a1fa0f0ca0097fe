/*
 * Draws named symbols as filled vector paths in one colour. drawSymbol finds the name in the table
 * behind glyphs(), has the entry's function build an outline for the weight's stroke width, keeps
 * that outline and fills it through a painter scaled to the box. The entries combine solid shapes
 * with centre lines that stroked() turns into areas, and minus, plus and simple cut and join them.
 * The table, the kept outlines and the list of names not found are static data without a lock, so
 * calls must stay on one thread.
 */
#include "app/theme/Symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quindle::app {
namespace {

// Glyphs are drawn in a unit square (x right, y down) that the painter maps onto the box.
struct Pen {
  double width;  // in units of the box
};

// Fills by Qt's default odd-even rule, so an overlapping shape put in with addPath leaves a hole
// until simple() joins the two.
QPainterPath circle(double cx, double cy, double r) {
  QPainterPath p;
  p.addEllipse(QPointF(cx, cy), r, r);
  return p;
}

// Stays open and is meant for stroked(): filled as it is, its two ends would be joined by a
// straight edge. An empty list gives an empty path.
QPainterPath polyline(std::initializer_list<QPointF> points) {
  QPainterPath p;
  bool first = true;
  for (const QPointF& pt : points) {
    if (first) {
      p.moveTo(pt);
      first = false;
    } else {
      p.lineTo(pt);
    }
  }
  return p;
}

// Path arithmetic turns curves into lines at a fixed tolerance of about a unit: in the glyphs' unit square
// that made circles octagons. It runs on the shapes scaled up a thousandfold and scales the result back.
constexpr double kArithmeticScale = 1000;

QPainterPath scaled(const QPainterPath& path, double factor) { return QTransform::fromScale(factor, factor).map(path); }

// Both operands need the same scale or they would no longer lie over each other. The order counts:
// what remains is a without b, and parts of b outside a have no effect.
QPainterPath minus(const QPainterPath& a, const QPainterPath& b) {
  return scaled(scaled(a, kArithmeticScale).subtracted(scaled(b, kArithmeticScale)), 1 / kArithmeticScale);
}

QPainterPath plus(const QPainterPath& a, const QPainterPath& b) {
  return scaled(scaled(a, kArithmeticScale).united(scaled(b, kArithmeticScale)), 1 / kArithmeticScale);
}

// The union of a path's outlines (overlaps filled, not cut out).
QPainterPath simple(const QPainterPath& a) {
  QPainterPath big = scaled(a, kArithmeticScale);
  // Set before simplified(), which goes by the fill rule: under odd-even a spot covered by two
  // outlines would come out as a hole.
  big.setFillRule(Qt::WindingFill);
  return scaled(big.simplified(), 1 / kArithmeticScale);
}

// The outline of a stroked path, to fill or to cut out of a filled shape.
QPainterPath stroked(const QPainterPath& path, double width) {
  // Half the width lies on each side of the line, and the round caps add as much past each open
  // end: a line from 0.2 to 0.8 stroked 0.12 wide reaches from 0.14 to 0.86. A point needs that
  // half as its distance from the box's edge to stay inside.
  QPainterPathStroker s;
  s.setWidth(width);
  // Curves followed to a thousandth of the box, not to the stroker's default quarter unit.
  s.setCurveThreshold(0.001);
  s.setCapStyle(Qt::RoundCap);
  s.setJoinStyle(Qt::RoundJoin);
  return s.createStroke(path);
}

QPainterPath roundedRect(double x, double y, double w, double h, double r) {
  QPainterPath p;
  p.addRoundedRect(QRectF(x, y, w, h), r, r);
  return p;
}

// A shape made by filling these outlines (the cut-outs of ".fill" symbols are subtracted already).
using Glyph = std::function<QPainterPath(const Pen&)>;

QPainterPath xmarkPath(double inset) {
  QPainterPath p = polyline({{inset, inset}, {1 - inset, 1 - inset}});
  p.addPath(polyline({{1 - inset, inset}, {inset, 1 - inset}}));
  return p;
}

QPainterPath uturn() {
  // Down the right side, round the bottom, back up the left, with the head pointing up-left at the top.
  QPainterPath p;
  p.moveTo(0.22, 0.34);
  p.lineTo(0.6, 0.34);
  // arcTo first draws a line to the arc's own start, here (0.62, 0.34). Qt's angles grow
  // counter-clockwise, so -180 from the top runs clockwise, through x 0.82 on the right, to (0.62,
  // 0.74).
  p.arcTo(QRectF(0.42, 0.34, 0.4, 0.4), 90, -180);
  p.lineTo(0.36, 0.74);
  p.addPath(polyline({{0.38, 0.16}, {0.2, 0.34}, {0.38, 0.52}}));
  return p;
}

QPainterPath triangleOutline() {
  QPainterPath p;
  p.moveTo(0.5, 0.08);
  p.lineTo(0.95, 0.88);
  p.lineTo(0.05, 0.88);
  p.closeSubpath();
  return p;
}

// The name is a view into a string literal of the table, so it stays valid for the whole run. A
// name built at run time would need an owner.
struct GlyphEntry {
  std::string_view name;
  Glyph glyph;
};

// The silhouette of a person: a head above rounded shoulders, standing on `bottom`.
QPainterPath person(double cx, double headY, double headR, double shoulderW, double bottom) {
  QPainterPath p = circle(cx, headY, headR);
  // Leaves 0.35 head radii of air under the head: with headY 0.34 and headR 0.14 the head ends at
  // 0.48 and the shoulders begin at 0.529.
  const double top = headY + headR * 1.35;
  QPainterPath body;
  body.moveTo(cx - shoulderW / 2, bottom);
  // The box is twice as high as the body, so its middle lies on `bottom` and the half turn over
  // the top ends there; closing the path gives a flat base.
  body.arcTo(QRectF(cx - shoulderW / 2, top, shoulderW, 2 * (bottom - top)), 180, -180);
  body.closeSubpath();
  p.addPath(body);
  return simple(p);
}

// Two people, the one behind cut back by a gap around the one in front.
QPainterPath twoPeople(const Pen& pen) {
  const QPainterPath front = person(0.38, 0.34, 0.14, 0.52, 0.88);
  const QPainterPath back = person(0.68, 0.28, 0.12, 0.44, 0.78);
  // Half of the stroke lies outside the front figure, so the gap is 0.7 of a pen width, 0.07 at
  // semibold. The front is added back after the cut, which would otherwise take it away too.
  return plus(minus(back, plus(front, stroked(front, pen.width * 1.4))), front);
}

QPainterPath docShape() {
  QPainterPath p;
  p.moveTo(0.2, 0.08);
  p.lineTo(0.58, 0.08);
  p.lineTo(0.8, 0.3);
  p.lineTo(0.8, 0.92);
  p.lineTo(0.2, 0.92);
  p.closeSubpath();
  QPainterPath fold;
  // The page's slanted corner runs along y = x - 0.5 and this triangle's long side along y = x -
  // 0.48, so the cut leaves a thin line of page along the slant.
  fold.moveTo(0.56, 0.08);
  fold.lineTo(0.56, 0.32);
  fold.lineTo(0.8, 0.32);
  fold.closeSubpath();
  return minus(p, fold);
}

// Body and tab overlap between y 0.26 and 0.36. The "folder" glyph strokes this shape, and without
// the join it would draw the inner edges as lines.
QPainterPath folderShape() {
  QPainterPath p = roundedRect(0.06, 0.26, 0.88, 0.6, 0.08);
  p.addPath(roundedRect(0.06, 0.16, 0.38, 0.2, 0.06));
  return simple(p);
}

QPainterPath gearShape(const Pen& pen) {
  QPainterPath teeth;
  for (int i = 0; i < 8; ++i) {
    // Spokes 45 degrees apart, from radius 0.28 to 0.42. They begin inside the disc of radius 0.32
    // added below, so each tooth is rooted in it.
    const double a = i * 3.14159265358979 / 4;
    teeth.addPath(polyline(
        {{0.5 + 0.28 * std::cos(a), 0.5 + 0.28 * std::sin(a)}, {0.5 + 0.42 * std::cos(a), 0.5 + 0.42 * std::sin(a)}}));
  }
  QPainterPath p = stroked(teeth, pen.width * 1.6);
  p.addPath(circle(0.5, 0.5, 0.32));
  return simple(p);
}

// A circle with a mark cut out of it.
QPainterPath filledCircleWithout(const QPainterPath& mark) { return minus(circle(0.5, 0.5, 0.46), mark); }

// The bar's round end and the dot both grow with the weight. With bottom 0.56 and dotY 0.72 at
// semibold the bar ends at 0.615 and the dot begins at 0.65; moving them closer could make them
// meet at bold.
QPainterPath exclamation(const Pen& pen, double top, double bottom, double dotY) {
  QPainterPath mark = stroked(polyline({{0.5, top}, {0.5, bottom}}), pen.width * 1.1);
  mark.addPath(circle(0.5, dotY, pen.width * 0.7));
  return mark;
}

// Built on the first call and not changed afterwards, so pointers into it stay valid. The first
// matching name wins: a second entry of the same name would be listed but never drawn.
const std::vector<GlyphEntry>& glyphs() {
  static const std::vector<GlyphEntry> table = {{
      {"waveform",
       [](const Pen& pen) {
         QPainterPath p;
         // Each bar is centred on y 0.5, so 0.78 runs from 0.11 to 0.89. The bars stand 0.12
         // apart, just more than the widest stroke of 0.115, and so stay separate even at bold.
         const std::array<double, 7> heights = {0.22, 0.5, 0.78, 0.4, 0.66, 0.3, 0.14};
         for (std::size_t i = 0; i < heights.size(); ++i) {
           const double x = 0.14 + 0.12 * static_cast<double>(i);
           p.addPath(polyline({{x, 0.5 - heights[i] / 2}, {x, 0.5 + heights[i] / 2}}));
         }
         return stroked(p, pen.width);
       }},
      {"media-record",
       [](const Pen& pen) {
         QPainterPath p = stroked(circle(0.5, 0.5, 0.42), pen.width);
         p.addPath(circle(0.5, 0.5, 0.26));
         return p;
       }},
      {"return",
       [](const Pen& pen) {
         QPainterPath p = polyline({{0.8, 0.2}, {0.8, 0.62}, {0.2, 0.62}});
         p.addPath(polyline({{0.38, 0.44}, {0.2, 0.62}, {0.38, 0.8}}));
         return stroked(p, pen.width);
       }},
      {"edit-paste",
       [](const Pen& pen) {
         QPainterPath p = roundedRect(0.16, 0.14, 0.5, 0.62, 0.08);
         p.addPath(roundedRect(0.36, 0.3, 0.48, 0.6, 0.08));
         return stroked(p, pen.width);
       }},
      {"hourglass",
       [](const Pen& pen) {
         QPainterPath p = polyline({{0.22, 0.1}, {0.78, 0.1}});
         p.addPath(polyline({{0.22, 0.9}, {0.78, 0.9}}));
         p.addPath(polyline({{0.3, 0.1}, {0.3, 0.26}, {0.7, 0.74}, {0.7, 0.9}}));
         p.addPath(polyline({{0.7, 0.1}, {0.7, 0.26}, {0.3, 0.74}, {0.3, 0.9}}));
         return stroked(p, pen.width);
       }},
      {"checkmark",
       [](const Pen& pen) {
         return stroked(polyline({{0.16, 0.54}, {0.4, 0.78}, {0.86, 0.24}}), pen.width * 1.2);
       }},
      {"emblem-ok",
       [](const Pen& pen) {
         return filledCircleWithout(stroked(polyline({{0.28, 0.52}, {0.44, 0.68}, {0.72, 0.34}}), pen.width * 1.1));
       }},
      {"dialog-warning",
       [](const Pen& pen) {
         // The stroke rounds the corners and widens the sign by 0.4 pen widths, 0.046 at bold.
         // With corners at x 0.05 and 0.95 it still fits the box.
         QPainterPath tri = plus(stroked(triangleOutline(), pen.width * 0.8), triangleOutline());
         QPainterPath mark = stroked(polyline({{0.5, 0.36}, {0.5, 0.58}}), pen.width * 1.1);
         mark.addPath(circle(0.5, 0.74, pen.width * 0.7));
         return minus(tri, mark);
       }},
      {"audio-input-microphone",
       [](const Pen& pen) {
         QPainterPath p = roundedRect(0.36, 0.08, 0.28, 0.5, 0.14);
         QPainterPath stand;
         stand.moveTo(0.22, 0.44);
         // The positive sweep runs counter-clockwise from the left through the bottom, so the cup
         // hangs below the capsule. Its lowest point is y 0.7, where the post begins.
         stand.arcTo(QRectF(0.22, 0.2, 0.56, 0.5), 180, 180);
         stand.addPath(polyline({{0.5, 0.7}, {0.5, 0.88}}));
         stand.addPath(polyline({{0.34, 0.88}, {0.66, 0.88}}));
         p.addPath(stroked(stand, pen.width));
         return p;
       }},
      {"media-playback-pause-circle",
       [](const Pen&) {
         QPainterPath bars = roundedRect(0.36, 0.3, 0.09, 0.4, 0.03);
         bars.addPath(roundedRect(0.55, 0.3, 0.09, 0.4, 0.03));
         return filledCircleWithout(bars);
       }},
      {"window-close", [](const Pen& pen) { return filledCircleWithout(stroked(xmarkPath(0.33), pen.width * 1.1)); }},
      {"edit-undo", [](const Pen& pen) { return stroked(uturn(), pen.width); }},
      {"go-previous", [](const Pen& pen) { return stroked(uturn(), pen.width); }},
      {"xmark", [](const Pen& pen) { return stroked(xmarkPath(0.22), pen.width * 1.2); }},
      {"minus",
       [](const Pen& pen) {
         return stroked(polyline({{0.2, 0.5}, {0.8, 0.5}}), pen.width * 1.2);
       }},
      {"application-window",
       [](const Pen& pen) {
         QPainterPath p = roundedRect(0.1, 0.16, 0.8, 0.68, 0.1);
         p.addPath(polyline({{0.1, 0.34}, {0.9, 0.34}}));
         return stroked(p, pen.width);
       }},
      {"changes-prevent",
       [](const Pen& pen) {
         QPainterPath shackle;
         shackle.moveTo(0.3, 0.48);
         shackle.lineTo(0.3, 0.32);
         // The box's middle is y 0.32, where the left leg ends, and the sweep of -180 goes over
         // the top to the right leg. The legs run down to 0.48, into the body that begins at 0.44.
         shackle.arcTo(QRectF(0.3, 0.1, 0.4, 0.44), 180, -180);
         shackle.lineTo(0.7, 0.48);
         QPainterPath p = stroked(shackle, pen.width);
         p.addPath(roundedRect(0.18, 0.44, 0.64, 0.48, 0.08));
         return p;
       }},
      {"media-playback-start",
       [](const Pen&) {
         QPainterPath p;
         p.moveTo(0.26, 0.14);
         p.lineTo(0.86, 0.5);
         p.lineTo(0.26, 0.86);
         p.closeSubpath();
         return p;
       }},
      {"media-playback-pause",
       [](const Pen&) {
         QPainterPath p = roundedRect(0.22, 0.14, 0.2, 0.72, 0.05);
         p.addPath(roundedRect(0.58, 0.14, 0.2, 0.72, 0.05));
         return p;
       }},
      {"insert-text",
       [](const Pen& pen) {
         // Lines of text and a text cursor standing in them.
         QPainterPath p = polyline({{0.1, 0.24}, {0.52, 0.24}});
         p.addPath(polyline({{0.1, 0.5}, {0.44, 0.5}}));
         p.addPath(polyline({{0.1, 0.76}, {0.52, 0.76}}));
         p.addPath(polyline({{0.72, 0.14}, {0.72, 0.86}}));
         p.addPath(polyline({{0.62, 0.14}, {0.82, 0.14}}));
         p.addPath(polyline({{0.62, 0.86}, {0.82, 0.86}}));
         return stroked(p, pen.width);
       }},
      {"scope",
       [](const Pen& pen) {
         QPainterPath p = circle(0.5, 0.5, 0.32);
         p.addPath(polyline({{0.5, 0.06}, {0.5, 0.24}}));
         p.addPath(polyline({{0.5, 0.76}, {0.5, 0.94}}));
         p.addPath(polyline({{0.06, 0.5}, {0.24, 0.5}}));
         p.addPath(polyline({{0.76, 0.5}, {0.94, 0.5}}));
         QPainterPath out = stroked(p, pen.width);
         out.addPath(circle(0.5, 0.5, 0.08));
         return out;
       }},
      {"pan-down",
       [](const Pen& pen) {
         return stroked(polyline({{0.18, 0.34}, {0.5, 0.66}, {0.82, 0.34}}), pen.width * 1.2);
       }},
      {"pan-down-circle",
       [](const Pen& pen) {
         QPainterPath p = circle(0.5, 0.5, 0.42);
         p.addPath(polyline({{0.32, 0.42}, {0.5, 0.6}, {0.68, 0.42}}));
         return stroked(p, pen.width);
       }},
      {"go-next",
       [](const Pen& pen) {
         QPainterPath p = polyline({{0.14, 0.5}, {0.84, 0.5}});
         p.addPath(polyline({{0.56, 0.22}, {0.84, 0.5}, {0.56, 0.78}}));
         return stroked(p, pen.width * 1.1);
       }},
      {"dialog-tip",
       [](const Pen& pen) {
         QPainterPath p = circle(0.5, 0.38, 0.3);
         p.addPath(roundedRect(0.36, 0.56, 0.28, 0.2, 0.04));
         p.addPath(stroked(polyline({{0.4, 0.86}, {0.6, 0.86}}), pen.width));
         // The bulb reaches down to 0.68 and the socket starts at 0.56; unjoined, that overlap
         // would show as a hole.
         return simple(p);
       }},
      // The target picker's symbols.
      {"pan-end",
       [](const Pen& pen) {
         return stroked(polyline({{0.34, 0.18}, {0.66, 0.5}, {0.34, 0.82}}), pen.width * 1.2);
       }},
      {"circle", [](const Pen& pen) { return stroked(circle(0.5, 0.5, 0.38), pen.width); }},
      {"input-mouse-click",
       [](const Pen& pen) {
         QPainterPath arrow;
         arrow.moveTo(0.42, 0.42);
         arrow.lineTo(0.9, 0.6);
         arrow.lineTo(0.68, 0.68);
         arrow.lineTo(0.6, 0.9);
         arrow.closeSubpath();
         QPainterPath rays = polyline({{0.3, 0.06}, {0.3, 0.2}});
         rays.addPath(polyline({{0.06, 0.3}, {0.2, 0.3}}));
         rays.addPath(polyline({{0.1, 0.1}, {0.19, 0.19}}));
         rays.addPath(polyline({{0.5, 0.1}, {0.41, 0.19}}));
         rays.addPath(polyline({{0.1, 0.5}, {0.19, 0.41}}));
         QPainterPath out = stroked(rays, pen.width);
         out.addPath(stroked(arrow, pen.width));
         out.addPath(arrow);
         return simple(out);
       }},
      {"speech-bubble",
       [](const Pen& pen) {
         QPainterPath p = roundedRect(0.1, 0.16, 0.8, 0.56, 0.2);
         p.addPath(polyline({{0.26, 0.72}, {0.18, 0.9}, {0.42, 0.72}}));
         return stroked(p, pen.width);
       }},
      {"document-open-recent",
       [](const Pen& pen) {
         QPainterPath p;
         // Puts the pen on the circle first; arcTo alone would draw a line from the origin. From
         // 200 degrees, 320 clockwise end at 240, which leaves a gap of 40 degrees at the lower
         // left.
         p.arcMoveTo(QRectF(0.12, 0.12, 0.76, 0.76), 200);
         p.arcTo(QRectF(0.12, 0.12, 0.76, 0.76), 200, -320);
         p.addPath(polyline({{0.04, 0.3}, {0.15, 0.42}, {0.28, 0.32}}));
         p.addPath(polyline({{0.5, 0.3}, {0.5, 0.52}, {0.64, 0.6}}));
         return stroked(p, pen.width);
       }},
      {"terminal",
       [](const Pen& pen) {
         QPainterPath p = roundedRect(0.08, 0.16, 0.84, 0.68, 0.1);
         p.addPath(polyline({{0.24, 0.38}, {0.38, 0.5}, {0.24, 0.62}}));
         p.addPath(polyline({{0.46, 0.64}, {0.66, 0.64}}));
         return stroked(p, pen.width);
       }},
      {"globe",
       [](const Pen& pen) {
         QPainterPath p = circle(0.5, 0.5, 0.4);
         p.addEllipse(QPointF(0.5, 0.5), 0.17, 0.4);
         p.addPath(polyline({{0.1, 0.5}, {0.9, 0.5}}));
         p.addPath(polyline({{0.18, 0.3}, {0.82, 0.3}}));
         p.addPath(polyline({{0.18, 0.7}, {0.82, 0.7}}));
         return stroked(p, pen.width);
       }},
      // The main window's symbols: its area buttons, header and dictation panels.
      {"text-x-generic", [](const Pen&) { return docShape(); }},
      {"folder-filled", [](const Pen&) { return folderShape(); }},
      {"preferences-system", [](const Pen& pen) { return minus(gearShape(pen), circle(0.5, 0.5, 0.12)); }},
      {"view-top-pane",
       [](const Pen& pen) {
         QPainterPath p = stroked(roundedRect(0.06, 0.16, 0.88, 0.68, 0.12), pen.width);
         p.addPath(roundedRect(0.18, 0.28, 0.64, 0.16, 0.04));
         return p;
       }},
      {"media-playback-stop", [](const Pen&) { return roundedRect(0.18, 0.18, 0.64, 0.64, 0.1); }},
      {"x-office-document",
       [](const Pen& pen) {
         QPainterPath page;
         page.moveTo(0.2, 0.08);
         page.lineTo(0.58, 0.08);
         page.lineTo(0.8, 0.3);
         page.lineTo(0.8, 0.92);
         page.lineTo(0.2, 0.92);
         page.closeSubpath();
         QPainterPath p = stroked(page, pen.width);
         p.addPath(stroked(polyline({{0.32, 0.5}, {0.68, 0.5}}), pen.width));
         p.addPath(stroked(polyline({{0.32, 0.66}, {0.68, 0.66}}), pen.width));
         p.addPath(stroked(polyline({{0.32, 0.8}, {0.56, 0.8}}), pen.width));
         return p;
       }},
      {"edit-copy",
       [](const Pen& pen) {
         QPainterPath p = stroked(roundedRect(0.1, 0.06, 0.54, 0.66, 0.08), pen.width);
         p.addPath(stroked(roundedRect(0.36, 0.28, 0.54, 0.66, 0.08), pen.width));
         return p;
       }},
      {"view-refresh",
       [](const Pen& pen) {
         QPainterPath arc;
         arc.arcMoveTo(QRectF(0.16, 0.16, 0.68, 0.68), 80);
         // 290 degrees counter-clockwise from 80 end at 10, so the opening of 70 degrees is at the
         // upper right. The arrow head sits at the arc's start, near the top.
         arc.arcTo(QRectF(0.16, 0.16, 0.68, 0.68), 80, 290);
         QPainterPath p = stroked(arc, pen.width);
         p.addPath(stroked(polyline({{0.46, 0.06}, {0.6, 0.17}, {0.48, 0.3}}), pen.width));
         return p;
       }},
      // The settings' tabs and the about tab's statements.
      {"emblem-system",
       [](const Pen& pen) {
         // The hole shrinks as the weight grows, so that the rim stays 1.2 pen widths thick. At
         // semibold its radius is 0.2 and the hub ring reaches 0.16; at bold they are about 0.18
         // and 0.17, still apart.
         QPainterPath p = minus(gearShape(pen), circle(0.5, 0.5, 0.32 - pen.width * 1.2));
         p.addPath(stroked(circle(0.5, 0.5, 0.11), pen.width));
         return p;
       }},
      {"dialog-information",
       [](const Pen& pen) {
         QPainterPath p = stroked(circle(0.5, 0.5, 0.42), pen.width);
         p.addPath(stroked(polyline({{0.5, 0.46}, {0.5, 0.72}}), pen.width * 1.1));
         p.addPath(circle(0.5, 0.31, pen.width * 0.75));
         return p;
       }},
      {"network-offline",
       [](const Pen& pen) {
         QPainterPath cloud = circle(0.34, 0.6, 0.16);
         cloud.addPath(circle(0.54, 0.48, 0.22));
         cloud.addPath(circle(0.74, 0.62, 0.14));
         cloud.addPath(roundedRect(0.18, 0.58, 0.7, 0.18, 0.09));
         const QPainterPath slash = polyline({{0.14, 0.14}, {0.86, 0.86}});
         // The cloud's overlapping parts are joined before the cut. The slash fills one pen width
         // of the 2.8 cut out, leaving 0.9 clear on either side; added before the cut, it would be
         // lost.
         QPainterPath p = minus(simple(cloud), stroked(slash, pen.width * 2.8));
         p.addPath(stroked(slash, pen.width));
         return p;
       }},
      {"cpu",
       [](const Pen& pen) {
         QPainterPath pins;
         for (const double t : {0.36, 0.5, 0.64}) {
           pins.addPath(polyline({{t, 0.08}, {t, 0.22}}));
           pins.addPath(polyline({{t, 0.78}, {t, 0.92}}));
           pins.addPath(polyline({{0.08, t}, {0.22, t}}));
           pins.addPath(polyline({{0.78, t}, {0.92, t}}));
         }
         QPainterPath p = stroked(pins, pen.width * 0.8);
         p.addPath(stroked(roundedRect(0.22, 0.22, 0.56, 0.56, 0.08), pen.width));
         p.addPath(roundedRect(0.37, 0.37, 0.26, 0.26, 0.04));
         return p;
       }},
      // The history's rows and the pages' rows.
      {"trash",
       [](const Pen& pen) {
         QPainterPath p = polyline({{0.14, 0.24}, {0.86, 0.24}});
         p.addPath(polyline({{0.38, 0.24}, {0.38, 0.12}, {0.62, 0.12}, {0.62, 0.24}}));
         p.addPath(polyline({{0.24, 0.24}, {0.3, 0.9}, {0.7, 0.9}, {0.76, 0.24}}));
         p.addPath(polyline({{0.42, 0.4}, {0.43, 0.74}}));
         p.addPath(polyline({{0.58, 0.4}, {0.57, 0.74}}));
         return stroked(p, pen.width);
       }},
      {"go-down-circle",
       [](const Pen& pen) {
         QPainterPath p = circle(0.5, 0.5, 0.42);
         p.addPath(polyline({{0.5, 0.26}, {0.5, 0.72}}));
         p.addPath(polyline({{0.33, 0.55}, {0.5, 0.72}, {0.67, 0.55}}));
         return stroked(p, pen.width);
       }},
      {"text-x-generic-lines",
       [](const Pen& pen) {
         QPainterPath lines = polyline({{0.33, 0.5}, {0.67, 0.5}});
         lines.addPath(polyline({{0.33, 0.64}, {0.67, 0.64}}));
         lines.addPath(polyline({{0.33, 0.78}, {0.56, 0.78}}));
         return minus(docShape(), stroked(lines, pen.width));
       }},
      {"dialog-error", [](const Pen& pen) { return filledCircleWithout(exclamation(pen, 0.26, 0.56, 0.72)); }},
      {"web-browser",
       [](const Pen& pen) {
         QPainterPath p = stroked(circle(0.5, 0.5, 0.42), pen.width);
         QPainterPath needle;
         needle.moveTo(0.7, 0.3);
         needle.lineTo(0.56, 0.56);
         needle.lineTo(0.3, 0.7);
         needle.lineTo(0.44, 0.44);
         needle.closeSubpath();
         p.addPath(needle);
         return minus(p, circle(0.5, 0.5, pen.width * 0.5));
       }},
      {"system-users", [](const Pen& pen) { return twoPeople(pen); }},
      {"system-users-speaking",
       [](const Pen& pen) {
         // The two people drawn smaller on the left, two sound waves on the right.
         QPainterPath p = QTransform().translate(0.0, 0.14).scale(0.72, 0.72).map(twoPeople(pen));
         QPainterPath waves;
         for (const double r : {0.14, 0.26}) {
           // Both boxes share the centre (0.66, 0.5), and 80 degrees from -40 draw just the part
           // facing right, out to x 0.8 and 0.92. arcMoveTo starts each wave afresh, so no line
           // joins them.
           const QRectF box(0.66 - r, 0.5 - r, 2 * r, 2 * r);
           waves.arcMoveTo(box, -40);
           waves.arcTo(box, -40, 80);
         }
         p.addPath(stroked(waves, pen.width));
         return p;
       }},
      // A step still waiting in the file area.
      {"circle-dotted",
       [](const Pen& pen) {
         QPainterPath p;
         for (int i = 0; i < 12; ++i) {
           const double a = i * 3.14159265358979 / 6;
           p.addPath(circle(0.5 + 0.38 * std::cos(a), 0.5 + 0.38 * std::sin(a), pen.width * 0.6));
         }
         return p;
       }},
      {"pan-up",
       [](const Pen& pen) {
         return stroked(polyline({{0.18, 0.66}, {0.5, 0.34}, {0.82, 0.66}}), pen.width * 1.2);
       }},
      {"folder", [](const Pen& pen) { return stroked(folderShape(), pen.width); }},
      {"plus",
       [](const Pen& pen) {
         QPainterPath p = polyline({{0.5, 0.18}, {0.5, 0.82}});
         p.addPath(polyline({{0.18, 0.5}, {0.82, 0.5}}));
         return stroked(p, pen.width * 1.2);
       }},
      {"document-save",
       [](const Pen& pen) {
         QPainterPath p = polyline({{0.34, 0.42}, {0.2, 0.42}, {0.2, 0.9}, {0.8, 0.9}, {0.8, 0.42}, {0.66, 0.42}});
         p.addPath(polyline({{0.5, 0.08}, {0.5, 0.64}}));
         p.addPath(polyline({{0.35, 0.49}, {0.5, 0.64}, {0.65, 0.49}}));
         return stroked(p, pen.width);
       }},
      // The turning wheel of a column still being read, drawn at rest.
      {"process-working",
       [](const Pen& pen) {
         QPainterPath p;
         for (int i = 0; i < 8; ++i) {
           // At their inner ends the spokes are 0.153 apart and at most 0.138 thick, so they do
           // not run together in the middle.
           const double a = i * 3.14159265358979 / 4;
           p.addPath(polyline({{0.5 + 0.2 * std::cos(a), 0.5 + 0.2 * std::sin(a)},
                               {0.5 + 0.4 * std::cos(a), 0.5 + 0.4 * std::sin(a)}}));
         }
         return stroked(p, pen.width * 1.2);
       }},
  }};
  return table;
}

// Shares of the box: semibold in a box of 20 gives a pen 2 wide. Some glyphs have just enough room
// for 0.115, so a heavier weight would need their spacing checked, the waveform's first.
double strokeWidth(PaintedFontWeight weight) {
  switch (weight) {
    case PaintedFontWeight::regular:
      return 0.075;
    case PaintedFontWeight::medium:
      return 0.085;
    case PaintedFontWeight::semibold:
      return 0.1;
    case PaintedFontWeight::bold:
      return 0.115;
  }
  // Reached only by a value outside the four named weights, which then draws like semibold.
  return 0.1;
}

// Every name asked for that has no glyph, each once.
std::set<std::string>& missingNames() {
  static std::set<std::string> names;
  return names;
}

// A plain search is enough, as drawSymbol comes here only for a name and weight it has not drawn
// yet. Null means there is no such glyph.
const GlyphEntry* lookup(std::string_view name) {
  for (const GlyphEntry& e : glyphs()) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

}  // namespace

std::span<const std::string_view> symbolNames() {
  // Kept static because the span returned owns nothing. The names stand in the table's order, not
  // sorted.
  static const auto names = [] {
    std::vector<std::string_view> out(glyphs().size());
    std::transform(glyphs().begin(), glyphs().end(), out.begin(), [](const GlyphEntry& e) { return e.name; });
    return out;
  }();
  return names;
}

std::vector<std::string> missingSymbolNames() {
  const std::set<std::string>& names = missingNames();
  return {names.begin(), names.end()};
}

// Asking here does not count as a miss: only drawing puts a name on the missing list.
bool hasSymbol(std::string_view name) { return lookup(name) != nullptr; }

void drawSymbol(QPainter& painter, std::string_view name, const QRectF& box, const QColor& color,
                PaintedFontWeight weight) {
  // Outlines with cut-outs cost path arithmetic: each is made once per name and weight.
  static std::map<std::pair<std::string, PaintedFontWeight>, QPainterPath> cache;
  // The key owns its text, since the view passed in may not outlive the call. Colour and box are
  // not part of it: they are applied while painting, so one outline serves them all.
  auto key = std::make_pair(std::string(name), weight);
  auto it = cache.find(key);
  if (it == cache.end()) {
    const GlyphEntry* e = lookup(name);
    // Reached only while nothing is cached; later draws find the dot like any other outline.
    // Another weight of the same name comes here again, and the set keeps the name single.
    if (e == nullptr) missingNames().emplace(name);
    it = cache.emplace(std::move(key), e ? e->glyph(Pen{strokeWidth(weight)}) : circle(0.5, 0.5, 0.16)).first;
  }
  const QPainterPath& path = it->second;
  painter.save();
  // Moved first and scaled second, which scales a point before moving it: (0.5, 0.5) in a box of
  // 16 at (10, 20) lands on (18, 28). A box that is not square stretches the glyph.
  painter.translate(box.topLeft());
  painter.scale(box.width(), box.height());
  // The path is already the finished area; a pen would add an edge around it, and the scaling
  // could make that edge as thick as the box.
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawPath(path);
  painter.restore();
}

}  // namespace quindle::app
