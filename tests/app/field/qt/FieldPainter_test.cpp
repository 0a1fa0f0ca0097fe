#include "app/field/qt/FieldPainter.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>

#include <optional>
#include <string>
#include <vector>

#include "app/field/data/FieldDescription.h"
#include "app/field/qt/QtPaintedFont.h"
#include "app/theme/Theme.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/QtFieldEvents.h"

namespace quindle::app {
namespace {

FieldContent wideWithBand() {
  FieldContent v;
  v.icon = "media-record";
  v.tint = Theme::rec();
  v.title = "Aufnahme 4 läuft";
  v.subtitle = "Zum Beenden nochmals Strg+Alt+. · esc bricht ab";
  v.onClose = [] {};
  v.onMinimize = [] {};
  v.mode = FieldMode::wide;
  FieldBand band;
  band.insertOn = [] { return true; };
  band.setInsert = [](bool) {};
  band.setEnter = [](bool) {};
  band.onCancel = [] {};
  band.targetLabel = [] { return std::optional<std::string>("Claude · notizen"); };
  band.pickTarget = [] {};
  v.band = band;
  return v;
}

// The field painted into a clear image of `pixels` at `scale`, at `offset` points from its top left.
QImage painted(const FieldDescription& d, const FieldPaintState& s, double scale, QPointF offset,
               FieldShellCache* shell) {
  const QSizeF points(d.size.width + offset.x(), d.size.height + offset.y());
  QImage image((points * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.translate(offset);
  paintField(p, d, s, shell);
  return image;
}

// The kept shell gives the field the pixels it has when painted afresh: when first made, when used again,
// and when made anew for other colours; at scale 1 and 2, moved by whole and by half device pixels (where
// it stands aside).
TEST(FieldShellCache, GivesThePixelsOfAFreshPaint) {
  testing_field::qtApp();
  const QtTextMeasurer measurer;
  const FieldDescription d = describeField(wideWithBand(), {[] { return true; }, [] { return false; }}, 75, measurer);
  struct Case {
    const char* name;
    double scale;
    QPointF offset;
  };
  const Case cases[] = {{"scale 2", 2, {0, 0}},
                        {"scale 1", 1, {0, 0}},
                        {"scale 2 moved by whole pixels", 2, {3.5, 7}},
                        {"scale 2 moved by half pixels", 2, {0.25, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FieldShellCache shell;
    for (const Appearance appearance : {Appearance::light, Appearance::light, Appearance::dark}) {
      FieldPaintState s;
      s.appearance = appearance;
      s.tint = Theme::rec();
      s.ontoClear = true;
      const QImage fresh = painted(d, s, c.scale, c.offset, nullptr);
      EXPECT_EQ(painted(d, s, c.scale, c.offset, &shell), fresh);
    }
  }
}

// Onto clear pixels the glass is laid down rather than blended: the same pixels.
TEST(FieldPainter, GlassOntoClearPixelsLooksBlended) {
  testing_field::qtApp();
  const QtTextMeasurer measurer;
  const FieldDescription d = describeField(wideWithBand(), {[] { return true; }, [] { return false; }}, 75, measurer);
  for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
    FieldPaintState s;
    s.appearance = appearance;
    s.tint = Theme::rec();
    const QImage blended = painted(d, s, 2, {0, 0}, nullptr);
    s.ontoClear = true;
    const QImage laid = painted(d, s, 2, {0, 0}, nullptr);
    ASSERT_EQ(laid.size(), blended.size());
    int differing = 0;
    for (int y = 0; y < laid.height(); ++y) {
      const auto* a = reinterpret_cast<const QRgb*>(laid.constScanLine(y));
      const auto* b = reinterpret_cast<const QRgb*>(blended.constScanLine(y));
      for (int x = 0; x < laid.width(); ++x) {
        const int most = std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                                   std::abs(qBlue(a[x]) - qBlue(b[x])), std::abs(qAlpha(a[x]) - qAlpha(b[x]))});
        if (most > 1) ++differing;
      }
    }
    EXPECT_EQ(differing, 0) << "pixels more than one level apart";
  }
}

}  // namespace
}  // namespace quindle::app
