#include "app/field/qt/FieldPainter.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "app/field/data/FieldColors.h"
#include "app/field/qt/QtPaintedFont.h"
#include "app/theme/Symbols.h"

namespace quindle::app {
namespace {

// `top` laid over `bottom`, both straight (not premultiplied) colours.
Rgba over(const Rgba& top, const Rgba& bottom) {
  const double a = top.alpha + bottom.alpha * (1 - top.alpha);
  if (a <= 0) return {0, 0, 0, 0};
  auto channel = [&](double t, double b) { return (t * top.alpha + b * bottom.alpha * (1 - top.alpha)) / a; };
  return {channel(top.red, bottom.red), channel(top.green, bottom.green), channel(top.blue, bottom.blue), a};
}

QColor fieldPainterColor(const Rgba& c) {
  return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

QColor role(FieldColor c, const FieldPaintState& s, double opacity = 1) {
  return fieldPainterColor(resolveFieldColor(c, s.appearance, s.tint, opacity));
}

// Qt's rectangle (top left, y down) of an element of a field `height` points high.
QRectF fieldRect(const Rect& r, double height) {
  const Rect f = flipRect(r, height);
  return {f.origin.x, f.origin.y, f.size.width, f.size.height};
}

QPainterPath outline(FieldShape shape, const QRectF& r, double radius) {
  QPainterPath p;
  switch (shape) {
    case FieldShape::rect:
      p.addRect(r);
      break;
    case FieldShape::roundedRect: {
      const double rr = std::min(radius, std::min(r.width(), r.height()) / 2);
      p.addRoundedRect(r, rr, rr);
      break;
    }
    case FieldShape::capsule: {
      const double rr = std::min(r.width(), r.height()) / 2;
      p.addRoundedRect(r, rr, rr);
      break;
    }
    case FieldShape::circle:
      p.addEllipse(r);
      break;
    case FieldShape::triangle:
      p.moveTo(r.center().x(), r.top());
      p.lineTo(r.bottomRight());
      p.lineTo(r.bottomLeft());
      p.closeSubpath();
      break;
  }
  return p;
}

// The area a solid line of width `w` covers when it runs along the outline of `centre` (the shape's rect
// half a line width in, with the corner radius less half a line width, as the line is drawn): the shape
// of `outer` with corners half a width rounder than the line's, less the shape a whole width in with
// corners half a width less round. Rounded corners are quarter circles, whose offsets are quarter circles.
QPainterPath ring(FieldShape shape, const QRectF& outer, const QRectF& centre, double cornerRadius, double w) {
  const double half = w / 2;
  double middle = std::max(0.0, cornerRadius - half);  // the radius the line is drawn with
  if (shape == FieldShape::roundedRect) middle = std::min(middle, std::min(centre.width(), centre.height()) / 2);
  // A line drawn with sharp corners keeps them on its outside (its joins are mitred).
  QPainterPath path = outline(shape, outer, middle > 0 ? middle + half : 0);
  const QRectF hole = outer.adjusted(w, w, -w, -w);
  if (hole.width() > 0 && hole.height() > 0) {
    path.addPath(outline(shape, hole, std::max(0.0, middle - half)));
    path.setFillRule(Qt::OddEvenFill);
  }
  return path;
}

// Borders are drawn inside the shape's edge: the stroke runs half its width in.
void paintShape(QPainter& p, const FieldElement& e, const QRectF& r, const FieldPaintState& s) {
  const bool hasFill = !e.gradient.empty() || e.fill != FieldColor::clear;
  if (hasFill) {
    const QPainterPath path = outline(e.shape, r, e.cornerRadius);
    if (!e.gradient.empty()) {
      QLinearGradient g(r.topLeft(), r.bottomLeft());
      const auto n = static_cast<double>(e.gradient.size() - 1);
      for (std::size_t i = 0; i < e.gradient.size(); ++i) {
        g.setColorAt(n > 0 ? static_cast<double>(i) / n : 0, role(e.gradient[i], s, e.fillOpacity));
      }
      p.fillPath(path, g);
    } else {
      p.fillPath(path, role(e.fill, s, e.fillOpacity));
    }
  }
  if (e.stroke != FieldColor::clear && e.lineWidth > 0) {
    const double half = e.lineWidth / 2;
    const QRectF inner = r.adjusted(half, half, -half, -half);
    if (e.dash.empty() && e.shape != FieldShape::triangle) {
      // A solid border of a rectangle, a rounded one, a capsule or a circle is the ring between the shape and
      // the same shape a line width in: filled as such it costs a fraction of what the stroker spends
      // tracing the line's two sides.
      p.fillPath(ring(e.shape, r, inner, e.cornerRadius, e.lineWidth), role(e.stroke, s, e.strokeOpacity));
      return;
    }
    QPen pen(role(e.stroke, s, e.strokeOpacity), e.lineWidth);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    if (!e.dash.empty()) {
      QList<qreal> pattern;
      for (const double d : e.dash) pattern.append(d / e.lineWidth);  // Qt counts dashes in pen widths
      pen.setDashPattern(pattern);
      pen.setDashOffset(0);
    }
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline(e.shape, inner, std::max(0.0, e.cornerRadius - half)));
  }
}

// The Qt fonts of one paint, each found and measured once however many texts use it.
class PaintFonts {
 public:
  struct Font {
    QFont font;
    QFontMetricsF metrics;
  };
  const Font& operator[](const PaintedFont& wanted) {
    for (const auto& [key, font] : fonts_) {
      if (key == wanted) return font;
    }
    QFont font = qtPaintedFont(wanted);
    QFontMetricsF metrics(font);
    return fonts_.emplace_back(wanted, Font{std::move(font), metrics}).second;
  }

 private:
  std::deque<std::pair<PaintedFont, Font>> fonts_;  // a deque: what it handed out stays where it is
};

void paintText(QPainter& p, const FieldElement& e, const QRectF& r, const FieldPaintState& s, PaintFonts& fonts) {
  const auto& [font, m] = fonts[e.font];
  const double lineHeight = m.height() / kFieldFontScale;
  const double ascent = m.ascent() / kFieldFontScale;
  const bool centred = e.align == FieldTextAlign::center;
  p.setFont(font);
  // The runs are drawn through the painter's transform moved to each one and scaled to the font's size.
  const QTransform base = p.transform();
  QVarLengthArray<QString, 4> texts;
  QVarLengthArray<double, 4> advances;
  for (std::size_t i = 0; i < e.lines.size(); ++i) {
    const auto& runs = e.lines[i];
    texts.clear();
    advances.clear();
    double width = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
      texts.append(qstr(runs[k].text));
      // Shaping a text to measure it costs about as much as drawing it: a left-aligned last run needs no
      // advance.
      const bool needed = centred || k + 1 < runs.size();
      advances.append(needed ? m.horizontalAdvance(texts.back()) / kFieldFontScale : 0);
      width += advances.back();
    }
    double x = r.left();
    if (centred) x += (r.width() - width) / 2;
    const double baseline = r.top() + lineHeight * static_cast<double>(i) + ascent;
    for (std::size_t k = 0; k < runs.size(); ++k) {
      const auto index = static_cast<qsizetype>(k);
      p.setTransform(QTransform(base).translate(x, baseline).scale(1 / kFieldFontScale, 1 / kFieldFontScale));
      p.setPen(role(runs[k].color, s));
      p.drawText(QPointF(0, 0), texts[index]);
      x += advances[index];
    }
  }
  p.setTransform(base);
}

// The glowing button's warm shadow, without a blur filter: rings of falling strength around the capsule.
void paintGlowShadow(QPainter& p, const QRectF& r, const FieldPaintState& s) {
  const double opacity = kGlowRest.shadowOpacity + (kGlowLit.shadowOpacity - kGlowRest.shadowOpacity) * s.glow;
  const double radius = kGlowRest.shadowRadius + (kGlowLit.shadowRadius - kGlowRest.shadowRadius) * s.glow;
  constexpr int kRings = 6;
  for (int i = kRings; i >= 1; --i) {
    const double grow = radius * i / kRings;
    const QRectF ring = r.adjusted(-grow, -grow, grow, grow);
    const double strength = opacity * (1.0 - static_cast<double>(i - 1) / kRings) / kRings * 1.6;
    p.fillPath(outline(FieldShape::capsule, ring, 0), role(FieldColor::glowShadow, s, std::min(1.0, strength)));
  }
}

// Everything the shell's picture is drawn from.
std::vector<double> shellKey(const FieldDescription& d, const FieldPaintState& s, const Rgba& material,
                             bool withBorder) {
  std::vector<double> key = {d.size.width,   d.size.height, d.cornerRadius, material.red,
                             material.green, material.blue, material.alpha};
  if (withBorder) {
    const FieldElement& e = d.elements.front();
    const Rgba stroke = resolveFieldColor(e.stroke, s.appearance, s.tint, e.strokeOpacity);
    key.insert(key.end(), {e.frame.origin.x, e.frame.origin.y, e.frame.size.width, e.frame.size.height,
                           static_cast<double>(e.shape), e.cornerRadius, e.lineWidth, stroke.red, stroke.green,
                           stroke.blue, stroke.alpha, e.stroke == FieldColor::clear ? 0.0 : 1.0});
    key.insert(key.end(), e.dash.begin(), e.dash.end());
  }
  return key;
}

}  // namespace

FieldShellCache::FieldShellCache() = default;
FieldShellCache::~FieldShellCache() = default;

// The picture is drawn at the painter's scale and laid on whole device pixels, 1 to 1: the raster engine
// gives a shape the same pixels wherever it lands on the pixel grid, so the field looks as if painted
// afresh, and onto clear pixels the picture is copied as it is.
bool FieldShellCache::paint(QPainter& p, std::vector<double> key, Size size,
                            const std::function<void(QPainter&, bool ontoClear)>& paintShell) {
  const QTransform t = p.deviceTransform();
  const double scale = t.m11();
  if (t.type() > QTransform::TxScale || t.m22() != scale || (scale != 1 && scale != 2)) return false;
  if (t.dx() != std::round(t.dx()) || t.dy() != std::round(t.dy())) return false;
  const double width = size.width * scale;
  const double height = size.height * scale;
  if (width != std::round(width) || height != std::round(height) || width < 1 || height < 1) return false;
  key.push_back(scale);
  if (key != key_ || picture_.isNull()) {
    picture_ = QImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
    picture_.setDevicePixelRatio(scale);
    picture_.fill(Qt::transparent);
    QPainter q(&picture_);
    q.setRenderHint(QPainter::Antialiasing, true);
    paintShell(q, true);
    key_ = std::move(key);
  }
  p.drawImage(QRectF(0, 0, size.width, size.height), picture_, QRectF(picture_.rect()));
  return true;
}

Rgba fieldMaterial(Appearance appearance) { return Rgba::fromWord(fieldMaterialWord(appearance), kFieldMaterialAlpha); }

void paintField(QPainter& p, const FieldDescription& d, const FieldPaintState& s, FieldShellCache* shell) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  const double height = d.size.height;
  const QRectF clip = s.clip.isEmpty() ? QRectF(0, 0, d.size.width, height) : s.clip;
  // The field's own background lies on the glass: the two are filled at once, in the colour the paper
  // over the material comes to. Large fills are what the raster engine spends its time on.
  bool backgroundOnGlass = false;
  if (s.glass && s.layer != FieldPaintState::Layer::glow) {
    Rgba material = fieldMaterial(s.appearance);
    if (s.opaqueMaterial) material.alpha = 1;
    const FieldElement* background = d.elements.empty() ? nullptr : &d.elements.front();
    if (background != nullptr && background->id == "field.background" && background->opacity == 1) {
      material = over(resolveFieldColor(background->fill, s.appearance, s.tint, background->fillOpacity), material);
      backgroundOnGlass = true;
    }
    const auto paintShell = [&](QPainter& q, bool ontoClear) {
      // Onto clear pixels the glass is laid down as it is: the same pixels as blending it, without the
      // cost of blending the largest area of the field.
      if (ontoClear) q.setCompositionMode(QPainter::CompositionMode_Source);
      q.fillPath(outline(FieldShape::roundedRect, QRectF(0, 0, d.size.width, height), d.cornerRadius),
                 fieldPainterColor(material));
      q.setCompositionMode(QPainter::CompositionMode_SourceOver);
      if (backgroundOnGlass) {
        FieldElement border = d.elements.front();
        border.fill = FieldColor::clear;
        paintShape(q, border, fieldRect(border.frame, height), s);
      }
    };
    if (shell == nullptr || !shell->paint(p, shellKey(d, s, material, backgroundOnGlass), d.size, paintShell)) {
      paintShell(p, s.ontoClear);
    }
  }
  PaintFonts fonts;
  // The glowing button and its caption grow about the button's centre while lit.
  const FieldElement* glow = d.find("glow");
  const double glowScale = kGlowRest.scale + (kGlowLit.scale - kGlowRest.scale) * s.glow;
  for (std::size_t i = 0; i < d.elements.size(); ++i) {
    const FieldElement& e = d.elements[i];
    if (e.kind == FieldElementKind::tooltip) continue;
    const bool glowing = glow != nullptr && (e.id == "glow" || e.id == "glow.text");
    if ((s.layer == FieldPaintState::Layer::still && glowing) ||
        (s.layer == FieldPaintState::Layer::glow && !glowing)) {
      continue;
    }
    const QRectF r = fieldRect(e.frame, height);
    // Outside the part being repainted (with room for strokes and the glow's shadow and growth).
    if (!r.adjusted(-20, -20, 20, 20).intersects(clip)) continue;
    if (i == 0 && backgroundOnGlass) continue;  // painted with the glass
    p.save();
    p.setOpacity(e.opacity);
    if (glowing) {
      const QPointF c = fieldRect(glow->frame, height).center();
      p.translate(c);
      p.scale(glowScale, glowScale);
      p.translate(-c);
      if (e.id == "glow") paintGlowShadow(p, r, s);
    }
    switch (e.kind) {
      case FieldElementKind::shape:
        paintShape(p, e, r, s);
        break;
      case FieldElementKind::text:
        paintText(p, e, r, s, fonts);
        break;
      case FieldElementKind::symbol: {
        // A glyph button under the pointer shows its symbol in ink, at full strength.
        const bool hovered = !s.hovered.empty() && e.id == s.hovered + ".symbol";
        if (hovered) p.setOpacity(1);
        drawSymbol(p, e.symbol, r, role(hovered ? FieldColor::ink : e.color, s), e.font.weight);
        break;
      }
      case FieldElementKind::button:
        if (e.hoverHighlight && e.id == s.hovered) {
          p.fillPath(outline(FieldShape::roundedRect, r, e.cornerRadius), role(FieldColor::ink, s, 0.1));
        }
        break;
      case FieldElementKind::tooltip:
        break;
    }
    p.restore();
  }
  p.restore();
}

QImage renderField(const FieldDescription& d, const FieldPaintState& s, double scale) {
  QImage image(static_cast<int>(std::ceil(d.size.width * scale)), static_cast<int>(std::ceil(d.size.height * scale)),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  QPainter p(&image);
  FieldPaintState onto = s;
  onto.ontoClear = true;
  paintField(p, d, onto);
  p.end();
  return image;
}

}  // namespace quindle::app
