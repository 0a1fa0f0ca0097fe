// The picker painted from kept pictures against the same description painted afresh by the floating\n// field's
// painter, on Qt's offscreen platform.
#include "app/picker/PickerPainter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "app/field/data/FieldParts.h"
#include "app/field/qt/FieldPainter.h"
#include "app/field/qt/QtPaintedFont.h"
#include "app/picker/TargetList.h"
#include "tests/app/field/QtFieldEvents.h"

namespace quindle::app {
namespace {

TargetIcon squareIcon(std::uint32_t argb) {
  return {32, 32, std::make_shared<const std::vector<std::uint32_t>>(32 * 32, argb), {}};
}

TargetList::Row row(std::string title, bool branch, std::optional<TargetIcon> icon = {}) {
  TargetList::Row r;
  r.title = std::move(title);
  r.icon = std::move(icon);
  r.symbol = "application-window";
  if (branch) {
    r.kind = TargetList::Branch{};
  } else {
    r.kind = TargetList::Cursor{};
  }
  return r;
}

// Two columns: applications with icons, one of them open, and windows; the second column active.
struct Picker {
  TargetList list;
  VirtualScheduler scheduler;
  QtTextMeasurer measurer;
  PickerView view{list, scheduler, measurer};

  explicit Picker(std::uint32_t iconColour = 0xFF2060C0u) {
    TargetList::Rows apps;
    for (const char* name : {"Editor", "Ein Fenster mit einem sehr langen Titel, der gekürzt wird", "Mail"}) {
      apps.push_back(row(name, true, squareIcon(iconColour)));
    }
    apps[1].current = true;
    TargetList::Column first;
    first.title = "Apps";
    first.rows = TargetList::numbered(std::move(apps), TargetList::cursorRow(false));
    first.openRow = first.rows[0].id;
    TargetList::Column second;
    second.title = "Fenster";
    second.rows = TargetList::numbered({row("Eins", false), row("Zwei", false)});
    std::vector<TargetList::Column> columns;
    columns.push_back(std::move(first));
    columns.push_back(std::move(second));
    list.setContent("Wohin soll Aufnahme 2?", std::move(columns), 1);
  }
};

QImage canvas(const Picker& p, double scale, QPointF offset) {
  const Size size = p.list.size();
  QImage image(static_cast<int>(std::ceil((size.width + 2 * offset.x()) * scale)),
               static_cast<int>(std::ceil((size.height + 2 * offset.y()) * scale)),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  return image;
}

// The picker as painted before pictures were kept: every element by the field's painter, then the icons.
QImage afresh(const Picker& p, double scale, QPointF offset) {
  QImage image = canvas(p, scale, offset);
  QPainter painter(&image);
  painter.translate(offset);
  const PickerDescription d = p.view.describe();
  FieldPaintState state;
  paintField(painter, d.field, state);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  for (const auto& slot : d.icons) {
    const Rect r = flipRect(slot.frame, d.field.size.height);
    const QImage icon = pickerIconImage(slot.icon, static_cast<int>(std::lround(r.size.width * scale)));
    painter.drawImage(QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height), icon);
  }
  return image;
}

QImage kept(PickerPainter& painter, const Picker& p, double scale, QPointF offset) {
  QImage image = canvas(p, scale, offset);
  QPainter q(&image);
  q.translate(offset);
  painter.paint(q, p.view.describe(), Appearance::light, false);
  return image;
}

// The share of pixels differing by more than a rounding step in some channel.
double differing(const QImage& a, const QImage& b) {
  EXPECT_EQ(a.size(), b.size());
  if (a.size() != b.size()) return 1;
  std::size_t off = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      const bool near = std::abs(qRed(pa[x]) - qRed(pb[x])) <= 3 && std::abs(qGreen(pa[x]) - qGreen(pb[x])) <= 3 &&
                        std::abs(qBlue(pa[x]) - qBlue(pb[x])) <= 3 && std::abs(qAlpha(pa[x]) - qAlpha(pb[x])) <= 3;
      off += near ? 0 : 1;
    }
  }
  return static_cast<double>(off) / (static_cast<double>(a.width()) * a.height());
}

TEST(PickerPainter, KeptPicturesPaintWhatPaintingAfreshPaints) {
  testing_field::qtApp();
  struct Case {
    const char* name;
    double scale;
    QPointF offset;
  };
  const Case cases[] = {
      {"scale 1", 1, {0, 0}},
      {"scale 2 in a margin, as the documentation picture", 2, {24, 24}},
      {"a fraction of a pixel off", 2, {10.3, 7.7}},
      // Sides that are no whole number of device pixels: the large shapes' stretched middles must still
      // meet their ends.
      {"scale 1.5, a fraction off", 1.5, {5.3, 3.1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Picker p;
    PickerPainter painter;
    const QImage reference = afresh(p, c.scale, c.offset);
    const QImage first = kept(painter, p, c.scale, c.offset);
    EXPECT_LT(differing(first, reference), 0.001);
    const std::size_t made = painter.made();
    EXPECT_GT(made, 10u);
    // The next frame is made of the same pictures.
    const QImage second = kept(painter, p, c.scale, c.offset);
    EXPECT_EQ(painter.made(), made);
    EXPECT_EQ(second, first);
  }
}

TEST(PickerPainter, AHoverRepaintedAloneMatchesAWholeFrame) {
  testing_field::qtApp();
  Picker p;
  PickerPainter painter;
  QImage image = kept(painter, p, 2, {0, 0});
  std::optional<Rect> area;
  p.view.onChange = [&](std::optional<Rect> a) { area = a; };
  const double height = p.list.size().height;
  const PickerDescription shown = p.view.describe();
  const auto* target = shown.field.find("column.1.row.1");
  ASSERT_NE(target, nullptr);
  const Rect box = flipRect(target->frame, height);
  ASSERT_TRUE(p.view.pointerMoved({box.midX(), box.midY()}));
  ASSERT_TRUE(area.has_value());
  const std::size_t before = painter.made();
  {
    // Widened by a point for the antialiased edges, as the panel does.
    const QRectF clip(area->origin.x - 1, area->origin.y - 1, area->size.width + 2, area->size.height + 2);
    QPainter q(&image);
    q.setClipRect(clip);
    q.setCompositionMode(QPainter::CompositionMode_Source);
    q.fillRect(clip, Qt::transparent);
    q.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.paint(q, p.view.describe(), Appearance::light, false, clip);
  }
  EXPECT_LE(painter.made() - before, 1u) << "the highlight is the one new picture";
  EXPECT_LT(differing(image, afresh(p, 2, {0, 0})), 0.001);
  EXPECT_NE(image, kept(painter, Picker(), 2, {0, 0})) << "the highlight shows";
}

// The frames of an open panel come from one kept picture of the whole: after each change of hover it must
// show what a painter that kept nothing paints for the same description, with only the parts that changed
// painted again, and a panel's own frame (its pixels replaced, not blended) must not keep what was there.
TEST(PickerPainter, AnOpenPanelsFramesAreThoseOfAPainterThatKeptNothing) {
  testing_field::qtApp();
  struct Case {
    const char* name;
    double scale;
    QPointF offset;
  };
  const Case cases[] = {
      {"scale 1", 1, {0, 0}},
      {"scale 2", 2, {0, 0}},
      {"a fraction of a pixel off", 2, {10.3, 7.7}},
      {"scale 1.5, a fraction off", 1.5, {5.3, 3.1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Picker p;
    const double height = p.list.size().height;
    const auto centreOf = [&](const char* id) {
      const PickerDescription shown = p.view.describe();
      const auto* e = shown.field.find(id);
      EXPECT_NE(e, nullptr) << id;
      const Rect box = flipRect(e != nullptr ? e->frame : Rect{}, height);
      return Point{box.midX(), box.midY()};
    };
    const auto direct = [&] {
      PickerPainter fresh;
      return kept(fresh, p, c.scale, c.offset);
    };

    PickerPainter painter;
    QImage image = kept(painter, p, c.scale, c.offset);
    EXPECT_EQ(painter.wholesMade(), 0u) << "an opening's frame is painted straight away";
    image = kept(painter, p, c.scale, c.offset);
    EXPECT_EQ(painter.wholesMade(), 1u);
    // The glass's middle and the columns' are written into the whole picture, and blended in a straight
    // frame over what the canvas held: the same pixels.
    EXPECT_GE(painter.middlesWritten(), 3u);
    EXPECT_EQ(image, direct());

    std::optional<Rect> area;
    p.view.onChange = [&](std::optional<Rect> a) { area = a; };
    // Onto a row, to the next, then out of the panel: each time only the rows that changed are painted,
    // over a frame that still holds the one before, and nothing is cleared first.
    for (const char* to : {"column.1.row.1", "column.1.row.0", ""}) {
      SCOPED_TRACE(to);
      area.reset();
      const std::size_t repainted = painter.partsRepainted();
      ASSERT_TRUE(*to == '\0' ? p.view.pointerLeft() : p.view.pointerMoved(centreOf(to)));
      ASSERT_TRUE(area.has_value());
      const QRectF clip(area->origin.x - 1, area->origin.y - 1, area->size.width + 2, area->size.height + 2);
      {
        QPainter q(&image);
        q.translate(c.offset);
        q.setClipRect(clip);
        painter.paint(q, p.view.describe(), Appearance::light, false, clip, PickerPainter::Beneath::replaced);
      }
      EXPECT_EQ(image, direct());
      EXPECT_GT(painter.partsRepainted(), repainted);
      EXPECT_LE(painter.partsRepainted() - repainted, 2u) << "the highlight where it was and where it is, no more";
    }
    EXPECT_EQ(painter.wholesMade(), 1u);

    // A frame whose pixels are replaced shows nothing of what lay there, in the picture's margin too.
    image.fill(Qt::red);
    {
      QPainter q(&image);
      q.translate(c.offset);
      painter.paint(q, p.view.describe(), Appearance::light, false, {}, PickerPainter::Beneath::replaced);
    }
    const QRect field = QRectF(c.offset * c.scale, QSizeF(p.list.size().width, height) * c.scale).toAlignedRect();
    EXPECT_EQ(image.copy(field), direct().copy(field));
  }
}

// A new look or size is a new whole picture, made again only from its second frame.
TEST(PickerPainter, ANewLookIsPaintedStraightAwayThenKeptWhole) {
  testing_field::qtApp();
  Picker p;
  PickerPainter painter;
  (void)kept(painter, p, 2, {0, 0});
  (void)kept(painter, p, 2, {0, 0});
  ASSERT_EQ(painter.wholesMade(), 1u);
  const auto darkFrame = [&] {
    QImage image = canvas(p, 2, {0, 0});
    QPainter q(&image);
    painter.paint(q, p.view.describe(), Appearance::dark, false);
    return image;
  };
  const QImage dark = darkFrame();
  EXPECT_EQ(painter.wholesMade(), 1u);
  EXPECT_EQ(darkFrame(), dark);
  EXPECT_EQ(painter.wholesMade(), 2u);
  // Back in the light, then at another scale: straight away again, each, then kept.
  PickerPainter fresh;
  EXPECT_EQ(kept(painter, p, 2, {0, 0}), kept(fresh, p, 2, {0, 0}));
  EXPECT_EQ(painter.wholesMade(), 2u);
  (void)kept(painter, p, 1, {0, 0});
  EXPECT_EQ(painter.wholesMade(), 2u);
  EXPECT_EQ(kept(painter, p, 1, {0, 0}), kept(fresh, p, 1, {0, 0}));
  EXPECT_EQ(painter.wholesMade(), 3u);
}

// A panel about to show prepares its pictures, so that the frame that maps it is one copy of pixels; that
// frame must be what a painter that kept nothing paints, over whatever the window held before.
TEST(PickerPainter, APreparedOpeningsFirstFrameIsACopyOfWhatPaintingStraightPaints) {
  testing_field::qtApp();
  const auto windowFrame = [](PickerPainter& painter, const Picker& p, double scale) {
    QImage image = canvas(p, scale, {0, 0});
    image.fill(Qt::red);
    QPainter q(&image);
    painter.paint(q, p.view.describe(), Appearance::light, false, {}, PickerPainter::Beneath::replaced);
    return image;
  };
  const auto direct = [](const Picker& p, double scale) {
    PickerPainter fresh;
    return kept(fresh, p, scale, {0, 0});
  };
  for (const double scale : {1.0, 2.0, 1.5}) {
    SCOPED_TRACE(scale);
    Picker blue(0xFF2060C0u);
    PickerPainter painter;
    painter.prepare(blue.view.describe(), Appearance::light, false, scale);
    EXPECT_EQ(painter.wholesMade(), 1u);
    const std::size_t made = painter.made();
    const std::size_t scaled = painter.iconsScaled();
    EXPECT_GT(made, 10u);
    EXPECT_GT(scaled, 0u);
    EXPECT_EQ(windowFrame(painter, blue, scale), direct(blue, scale));
    EXPECT_EQ(painter.framesCopied(), 1u);
    EXPECT_EQ(painter.framesPaintedStraight(), 0u);
    EXPECT_EQ(painter.made(), made) << "the first frame made a picture";
    EXPECT_EQ(painter.iconsScaled(), scaled);

    // Opening again over other windows of the same size: the kept whole picture is brought up to date
    // while preparing, only where the icons changed.
    const Picker red(0xFFE02020u);
    const std::size_t repainted = painter.partsRepainted();
    painter.prepare(red.view.describe(), Appearance::light, false, scale);
    EXPECT_EQ(painter.wholesMade(), 1u);
    EXPECT_GT(painter.partsRepainted(), repainted);
    EXPECT_LE(painter.partsRepainted() - repainted, 2 * red.view.describe().icons.size());
    EXPECT_EQ(windowFrame(painter, red, scale), direct(red, scale));
    EXPECT_EQ(painter.framesCopied(), 2u);
  }

  // Prepared for another scale than the window turns out to have: painted straight, and still right.
  const Picker p;
  PickerPainter painter;
  painter.prepare(p.view.describe(), Appearance::light, false, 1);
  EXPECT_EQ(windowFrame(painter, p, 2), direct(p, 2));
  EXPECT_EQ(painter.framesCopied(), 0u);
  EXPECT_EQ(painter.framesPaintedStraight(), 1u);
}

// A large shape's middle is written over the middle of one beneath only while nothing was painted between:
// a card over a text over a card must let the text show through, as painting afresh does.
TEST(PickerPainter, AMiddleIsWrittenOnlyOverAPlainMiddle) {
  testing_field::qtApp();
  QtTextMeasurer measurer;
  PickerDescription d;
  d.field.size = {400, 300};
  d.field.cornerRadius = 16;
  fieldparts::FieldBuilder b(measurer, d.field.elements);
  b.shape("field.background", {{0, 0}, d.field.size}, FieldShape::roundedRect, 16, FieldColor::paper, 0.7,
          FieldColor::dorv, 1, 0.2);
  b.shape("under", {{20, 20}, {360, 260}}, FieldShape::roundedRect, 11, FieldColor::card, 0.5, FieldColor::line, 1);
  const PaintedFont big{40, PaintedFontWeight::bold};
  b.text("between", b.fit("MMMMMMMM", big, {320, 1, 1, FieldTruncation::tail}), {40, 120}, FieldColor::ink);
  b.shape("over", {{30, 60}, {340, 180}}, FieldShape::roundedRect, 11, FieldColor::card, 0.5, FieldColor::line, 1);
  for (auto& e : d.field.elements) e.frame = flipRect(e.frame, d.field.size.height);

  const auto frame = [&](PickerPainter& painter) {
    QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    QPainter q(&image);
    painter.paint(q, d, Appearance::light, false, {}, PickerPainter::Beneath::replaced);
    return image;
  };
  QImage reference(800, 600, QImage::Format_ARGB32_Premultiplied);
  reference.setDevicePixelRatio(2);
  reference.fill(Qt::transparent);
  {
    QPainter q(&reference);
    FieldPaintState state;
    paintField(q, d.field, state);
  }
  PickerPainter painter;
  const QImage straight = frame(painter);
  EXPECT_EQ(painter.middlesWritten(), 2u) << "the glass's and the card's under it, not the card over the text";
  EXPECT_LT(differing(straight, reference), 0.001);
  EXPECT_EQ(frame(painter), straight) << "kept whole";
}

TEST(PickerPainter, NewIconPixelsShowAndTheAppearanceChangesThePictures) {
  testing_field::qtApp();
  PickerPainter painter;
  const Picker blue(0xFF2060C0u);
  const Picker red(0xFFE02020u);
  const QImage withBlue = kept(painter, blue, 2, {0, 0});
  const std::size_t scaled = painter.iconsScaled();
  EXPECT_GT(scaled, 0u);
  // The next opening reads the same icons again into new memory: known by their pixels, not scaled again.
  EXPECT_EQ(kept(painter, Picker(0xFF2060C0u), 2, {0, 0}), withBlue);
  EXPECT_EQ(painter.iconsScaled(), scaled);
  const QImage withRed = kept(painter, red, 2, {0, 0});
  EXPECT_GT(painter.iconsScaled(), scaled);
  EXPECT_LT(differing(withRed, afresh(red, 2, {0, 0})), 0.001);
  EXPECT_GT(differing(withRed, withBlue), 0.0);

  const std::size_t made = painter.made();
  QImage dark = canvas(red, 2, {0, 0});
  {
    QPainter q(&dark);
    painter.paint(q, red.view.describe(), Appearance::dark, false);
  }
  EXPECT_GT(painter.made(), made);
  EXPECT_NE(dark, withRed);
}

}  // namespace
}  // namespace quindle::app
