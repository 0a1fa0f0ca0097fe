#include "app/picker/PickerPainter.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include <bit>
#include <cmath>
#include <functional>
#include <string_view>
#include <unordered_set>

#include "app/field/data/FieldColors.h"
#include "app/field/qt/FieldPainter.h"

namespace quindle::app {
namespace {

// Room around an element's frame for what is painted past it: antialiased edges, glyphs overhanging
// their advance.
constexpr double kPad = 3;
// Fractions of a device pixel a picture is made for.
constexpr double kFractions = 64;
// The pictures kept at most: a frame at scale 2 needs about a quarter of this, the glass most of it.
constexpr std::size_t kBudgetBytes = std::size_t{64} << 20;

// A 64-bit digest of what an element looks like. Two different looks meet in the same digest with a
// chance of about 1 in 10^13 among a thousand pictures.
class Digest {
 public:
  void add(std::uint64_t v) {
    h_ ^= v + 0x9E3779B97F4A7C15ULL + (h_ << 6) + (h_ >> 2);
    h_ = mix(h_);
  }
  void add(double v) { add(std::bit_cast<std::uint64_t>(v)); }
  void add(int v) { add(static_cast<std::uint64_t>(static_cast<std::int64_t>(v))); }
  void add(bool v) { add(static_cast<std::uint64_t>(v)); }
  void add(std::string_view s) {
    add(static_cast<std::uint64_t>(std::hash<std::string_view>{}(s)));
    add(static_cast<std::uint64_t>(s.size()));
  }
  void add(const Rgba& c) {
    add(c.red);
    add(c.green);
    add(c.blue);
    add(c.alpha);
  }
  [[nodiscard]] std::uint64_t value() const { return h_; }

 private:
  // splitmix64's finaliser
  static std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::uint64_t h_ = 0x243F6A8885A308D3ULL;
};

bool isGlass(const FieldElement& e) { return e.id == "field.background"; }

// The element's look in resolved colours, so that a new palette makes new pictures.
std::uint64_t lookOf(const FieldElement& e, Appearance appearance, double scale, QPointF fraction) {
  const DynamicColor noTint = DynamicColor::fixed(0, 0);
  auto colour = [&](FieldColor role, double opacity = 1) {
    return resolveFieldColor(role, appearance, noTint, opacity);
  };
  Digest d;
  d.add(static_cast<int>(e.kind));
  d.add(e.frame.size.width);
  d.add(e.frame.size.height);
  d.add(e.opacity);
  d.add(scale);
  d.add(fraction.x());
  d.add(fraction.y());
  d.add(static_cast<int>(e.shape));
  d.add(e.cornerRadius);
  d.add(colour(e.fill, e.fillOpacity));
  d.add(colour(e.stroke, e.strokeOpacity));
  d.add(e.lineWidth);
  d.add(static_cast<int>(e.dash.size()));
  for (const double v : e.dash) d.add(v);
  d.add(static_cast<int>(e.gradient.size()));
  for (const FieldColor c : e.gradient) d.add(colour(c, e.fillOpacity));
  d.add(std::string_view(e.symbol));
  d.add(static_cast<int>(e.lines.size()));
  for (const auto& line : e.lines) {
    d.add(static_cast<int>(line.size()));
    for (const auto& run : line) {
      d.add(std::string_view(run.text));
      d.add(colour(run.color));
    }
  }
  d.add(e.font.size);
  d.add(static_cast<int>(e.font.weight));
  d.add(static_cast<int>(e.font.design));
  d.add(e.font.monospacedDigits);
  d.add(colour(e.color));
  d.add(static_cast<int>(e.align));
  return d.value();
}

// A large plain rectangle, rounded or not, is the same column of pixels over most of its width and the same
// row over most of its height: its picture is made narrower and shorter by a whole number of device pixels,
// and the middle column and row are drawn stretched over the pixels left out. The panel's glass and its
// columns are most of the frame's pixels, and painting them at full size was most of an opening's time.
struct Stretch {
  double points = 0;  // the side of the picture that is made
  int pixels = 0;     // device pixels left out of it, 0: drawn as made
};

Stretch stretchOf(const FieldElement& e, double side, double radius, double scale) {
  const bool plain = e.kind == FieldElementKind::shape && e.gradient.empty() && e.dash.empty() &&
                     (e.shape == FieldShape::rect || e.shape == FieldShape::roundedRect);
  // The corners, the border and the antialiased edge at each end, with room to spare.
  const double ends = 2 * (radius + e.lineWidth + kPad + 2) * scale;
  const double left = std::floor(side * scale - ends - 8);
  if (!plain || left < 16) return {side, 0};
  return {side - left / scale, static_cast<int>(left)};
}

// The device pixels of an element's picture along one side of `points`, its margin included.
int pictureSide(double points, double scale) {
  return static_cast<int>(std::ceil(points * scale + 2 * std::ceil(kPad * scale) + 1));
}

// The device pixels a stretched element's middle fills: one colour from the picture's middle pixel on.
QRect middleOf(QPointF corner, double scale, const Stretch& across, const Stretch& down) {
  return {static_cast<int>(std::lround(corner.x() * scale)) + pictureSide(across.points, scale) / 2,
          static_cast<int>(std::lround(corner.y() * scale)) + pictureSide(down.points, scale) / 2, 1 + across.pixels,
          1 + down.pixels};
}

// Draws `image` (made for the narrowed element, its top left at `corner`, in points) with its middle column
// and row repeated over the pixels left out. The middle is filled with `fill`, in `fillMode`.
void drawStretched(QPainter& painter, const QImage& image, QPointF corner, double scale, const Stretch& across,
                   const Stretch& down, const QColor& fill, QPainter::CompositionMode fillMode) {
  // The middle of the picture, well inside the part that is the same all along.
  const int cx = image.width() / 2;
  const int cy = image.height() / 2;
  // Source spans [from, to) in the picture's pixels and their lengths on the device.
  struct Span {
    int from, to, length;
  };
  const Span xs[] = {{0, cx, cx}, {cx, cx + 1, 1 + across.pixels}, {cx + 1, image.width(), image.width() - cx - 1}};
  const Span ys[] = {{0, cy, cy}, {cy, cy + 1, 1 + down.pixels}, {cy + 1, image.height(), image.height() - cy - 1}};
  double y = corner.y() * scale;
  for (const Span& row : ys) {
    double x = corner.x() * scale;
    for (const Span& column : xs) {
      if (&column == &xs[1] && &row == &ys[1]) {
        // The middle of the middle is one colour: filled, not copied pixel by pixel.
        painter.setCompositionMode(fillMode);
        painter.fillRect(QRectF(x / scale, y / scale, column.length / scale, row.length / scale), fill);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
      } else if (column.length > 0 && row.length > 0) {
        painter.drawImage(QRectF(x / scale, y / scale, column.length / scale, row.length / scale), image,
                          QRectF(column.from, row.from, column.to - column.from, row.to - row.from));
      }
      x += column.length;
    }
    y += row.length;
  }
}

// Buttons are hit areas and tooltips are shown by the panel: neither is painted.
bool painted(const FieldElement& e) {
  return e.kind != FieldElementKind::button && e.kind != FieldElementKind::tooltip;
}

bool onlyMoved(const QTransform& toDevice, double scale) {
  return toDevice.type() <= QTransform::TxScale && std::abs(toDevice.m11() - scale) < 1e-9 &&
         std::abs(toDevice.m22() - scale) < 1e-9;
}

// The pixel Qt's raster engine writes when it fills `colour` over the premultiplied pixel `beneath`.
QRgb filledOver(QRgb beneath, const QColor& colour, QPainter::CompositionMode mode) {
  QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
  *reinterpret_cast<QRgb*>(probe.scanLine(0)) = beneath;
  {
    QPainter p(&probe);
    p.setCompositionMode(mode);
    p.fillRect(QRect(0, 0, 1, 1), colour);
  }
  return *reinterpret_cast<const QRgb*>(probe.constScanLine(0));
}

// The fraction of a device pixel a point lies past the pixel's corner, in the steps pictures are made for.
QPointF fractionOf(QPointF at) {
  return {std::round((at.x() - std::floor(at.x())) * kFractions) / kFractions,
          std::round((at.y() - std::floor(at.y())) * kFractions) / kFractions};
}

QRectF pickerRect(const Rect& r, double height) {
  const Rect f = flipRect(r, height);
  return {f.origin.x, f.origin.y, f.size.width, f.size.height};
}

}  // namespace

QImage pickerIconImage(const TargetIcon& icon, int side) {
  if (icon.hasPixels()) {
    // _NET_WM_ICON pixels are 0xAARRGGBB words, which is what Format_ARGB32 holds in memory order.
    const QImage view(reinterpret_cast<const uchar*>(icon.argb->data()), icon.width, icon.height, icon.width * 4,
                      QImage::Format_ARGB32);
    return view.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  if (icon.themeName.empty()) return {};
  const QString name = QString::fromStdString(icon.themeName);
  const QIcon found = name.startsWith('/') ? QIcon(name) : QIcon::fromTheme(name);
  if (found.isNull()) return {};
  return found.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void PickerPainter::keepWithinBudget(std::size_t adding) {
  if (bytes_ + adding <= kBudgetBytes) return;
  sprites_.clear();
  icons_.clear();
  bytes_ = 0;
}

const QImage& PickerPainter::sprite(const FieldElement& element, const FieldDescription& description,
                                    Appearance appearance, bool opaqueMaterial, double scale, QPointF fraction) {
  const bool glass = isGlass(element);
  std::uint64_t key = lookOf(element, appearance, scale, fraction);
  if (glass) {
    Digest d;
    d.add(key);
    d.add(description.cornerRadius);
    d.add(opaqueMaterial);
    d.add(static_cast<int>(appearance));
    key = d.value();
  }
  if (const auto found = sprites_.find(key); found != sprites_.end()) return found->second.image;

  // The element alone in a field of its own size, its top left `pad` pixels and its fraction in.
  const Size size = element.frame.size;
  const double pad = std::ceil(kPad * scale);
  QImage image(static_cast<int>(std::ceil(size.width * scale + 2 * pad + 1)),
               static_cast<int>(std::ceil(size.height * scale + 2 * pad + 1)), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  keepWithinBudget(static_cast<std::size_t>(image.sizeInBytes()));
  FieldDescription alone;
  alone.size = size;
  alone.cornerRadius = description.cornerRadius;
  alone.elements.push_back(element);
  alone.elements.back().frame.origin = {0, 0};
  alone.elements.back().action = nullptr;
  FieldPaintState state;
  state.appearance = appearance;
  state.opaqueMaterial = opaqueMaterial;
  state.glass = glass;
  {
    QPainter p(&image);
    p.translate((pad + fraction.x()) / scale, (pad + fraction.y()) / scale);
    paintField(p, alone, state);
  }
  ++made_;
  bytes_ += static_cast<std::size_t>(image.sizeInBytes());
  return sprites_.emplace(key, Sprite{std::move(image)}).first->second.image;
}

const QImage& PickerPainter::icon(const TargetIcon& icon, int side) {
  // By the pixels themselves, not where they are: every opening reads the windows' icons anew, and the same
  // picture scaled again each time was the larger part of an opening over real applications.
  Digest d;
  d.add(icon.width);
  d.add(icon.height);
  if (icon.hasPixels()) {
    d.add(
        std::string_view(reinterpret_cast<const char*>(icon.argb->data()), icon.argb->size() * sizeof(std::uint32_t)));
  }
  d.add(std::string_view(icon.themeName));
  d.add(side);
  const std::uint64_t key = d.value();
  const auto samePixels = [&](const Icon& kept) {
    if (!icon.hasPixels()) return kept.pixels == nullptr && kept.themeName == icon.themeName;
    return kept.pixels != nullptr && (kept.pixels == icon.argb || *kept.pixels == *icon.argb);
  };
  if (const auto found = icons_.find(key); found != icons_.end() && samePixels(found->second)) {
    return found->second.image;
  }
  QImage image = pickerIconImage(icon, side);
  keepWithinBudget(static_cast<std::size_t>(image.sizeInBytes()));
  bytes_ += static_cast<std::size_t>(image.sizeInBytes());
  ++iconsScaled_;
  auto& kept = icons_[key];
  kept = Icon{icon.hasPixels() ? icon.argb : nullptr, icon.themeName, std::move(image)};
  return kept.image;
}

void PickerPainter::paintParts(QPainter& painter, const PickerDescription& description, Appearance appearance,
                               bool opaqueMaterial, const QRectF& area, bool clearBeneath) {
  const FieldDescription& field = description.field;
  const double height = field.size.height;
  const double scale = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1;
  // From points to device pixels: the painter's own transform and the device's pixel ratio.
  const QTransform toDevice = painter.combinedTransform();
  if (!onlyMoved(toDevice, scale)) {
    // Scaled or turned: the pictures would not land on whole pixels, so everything is painted afresh.
    FieldPaintState state;
    state.appearance = appearance;
    state.opaqueMaterial = opaqueMaterial;
    state.clip = area;
    paintField(painter, field, state);
  } else {
    // The glass comes with the description's first element, its background (PickerView always has one).
    // Without the painter's own transform, a point is `scale` device pixels from the device's origin.
    painter.save();
    painter.setWorldTransform(QTransform());
    // The stretched middles are copies of one column or row: no smoothing, which would blur their ends.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Every element laid down so far, in device pixels, and the stretched middles among them whose pixels
    // are known: what lies under a later middle decides whether it can be written instead of blended. Kept
    // whatever the area, so that a part painted again is painted as the whole frame was.
    struct Laid {
      QRect box;
      std::optional<QRgb> middle;  // the pixel the whole middle holds, when known
      QRect middleBox;
    };
    std::vector<Laid> laid;
    laid.reserve(field.elements.size());
    const auto known = [&](const QRect& middle) -> std::optional<QRgb> {
      for (auto it = laid.rbegin(); it != laid.rend(); ++it) {
        if (it->middle && it->middleBox.contains(middle)) return it->middle;
        if (it->box.intersects(middle)) return std::nullopt;
      }
      return clearBeneath ? std::optional<QRgb>(0) : std::nullopt;
    };
    for (const FieldElement& e : field.elements) {
      if (!painted(e)) continue;
      const QRectF r = pickerRect(e.frame, height);
      const bool meets = r.adjusted(-kPad, -kPad, kPad, kPad).intersects(area);
      const QPointF at = toDevice.map(r.topLeft());
      const QPointF whole(std::floor(at.x()), std::floor(at.y()));
      const QPointF fraction = fractionOf(at);
      const double pad = std::ceil(kPad * scale);
      const QPointF corner((whole.x() - pad) / scale, (whole.y() - pad) / scale);
      const double radius = std::max(e.cornerRadius, isGlass(e) ? field.cornerRadius : 0.0);
      const Stretch across = stretchOf(e, e.frame.size.width, radius, scale);
      const Stretch down = stretchOf(e, e.frame.size.height, radius, scale);
      Laid here{QRect(static_cast<int>(whole.x() - pad), static_cast<int>(whole.y() - pad),
                      pictureSide(across.pixels == 0 ? e.frame.size.width : across.points, scale) + across.pixels,
                      pictureSide(down.pixels == 0 ? e.frame.size.height : down.points, scale) + down.pixels),
                {},
                {}};
      if (across.pixels == 0 && down.pixels == 0) {
        if (meets) painter.drawImage(corner, sprite(e, field, appearance, opaqueMaterial, scale, fraction));
        laid.push_back(here);
        continue;
      }
      FieldElement narrow = e;
      narrow.frame.size = {across.points, down.points};
      const QImage& image = sprite(narrow, field, appearance, opaqueMaterial, scale, fraction);
      const QColor colour = QColor::fromRgba(qUnpremultiply(image.pixel(image.width() / 2, image.height() / 2)));
      here.middleBox = middleOf(corner, scale, across, down);
      QColor fill = colour;
      auto mode = QPainter::CompositionMode_SourceOver;
      if (const auto beneath = known(here.middleBox)) {
        if (const auto written = writtenOver(*beneath, colour)) {
          fill = written->second;
          mode = QPainter::CompositionMode_Source;
          here.middle = written->first;
        }
      }
      if (meets) {
        drawStretched(painter, image, corner, scale, across, down, fill, mode);
        if (here.middle) ++middlesWritten_;
      }
      laid.push_back(here);
    }
    painter.restore();
  }

  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  for (const auto& slot : description.icons) {
    const QRectF r = pickerRect(slot.frame, height);
    if (!r.intersects(area)) continue;
    const QImage& image = icon(slot.icon, static_cast<int>(std::lround(r.width() * std::max(1.0, scale))));
    if (image.isNull()) continue;
    painter.drawImage(r, image);
  }
  painter.restore();
}

std::optional<std::pair<QRgb, QColor>> PickerPainter::writtenOver(QRgb beneath, const QColor& colour) {
  Digest d;
  d.add(static_cast<std::uint64_t>(beneath));
  d.add(static_cast<std::uint64_t>(colour.rgba64()));
  const std::uint64_t key = d.value();
  if (const auto found = fills_.find(key); found != fills_.end()) return found->second;
  // What blending would leave there, and a colour that, written in its place, leaves exactly that: the
  // frame is then the same whichever way its middles were filled.
  const QRgb blended = filledOver(beneath, colour, QPainter::CompositionMode_SourceOver);
  const QColor written = QColor::fromRgba(qUnpremultiply(blended));
  std::optional<std::pair<QRgb, QColor>> result;
  if (filledOver(~blended, written, QPainter::CompositionMode_Source) == blended) result.emplace(blended, written);
  if (fills_.size() >= 256) fills_.clear();
  return fills_.emplace(key, result).first->second;
}

bool PickerPainter::updateWhole(const PickerDescription& description, std::uint64_t frameKey, Appearance appearance,
                                bool opaqueMaterial, double scale, QPointF fraction) {
  const bool kept = whole_ && whole_->frameKey == frameKey;
  if (!kept) {
    // The first frame of a size and look, an opening's, is painted straight onto the device; the second
    // shows the panel is open and its frames are worth keeping whole.
    const bool second = lastFrameKey_ == frameKey;
    lastFrameKey_ = frameKey;
    if (!second) {
      whole_.reset();
      return false;
    }
  }
  const FieldDescription& field = description.field;
  const double height = field.size.height;
  std::vector<Part> parts = partsOf(description, appearance, scale);
  const double pad = std::ceil(kPad * scale);
  const QPointF shift((pad + fraction.x()) / scale, (pad + fraction.y()) / scale);

  // The part of the picture to paint again, in its own pixels; empty when nothing changed.
  QRect dirty;
  if (!kept) {
    whole_.reset();
    Whole made;
    made.frameKey = frameKey;
    made.image = QImage(static_cast<int>(std::ceil(field.size.width * scale + 2 * pad + 1)),
                        static_cast<int>(std::ceil(height * scale + 2 * pad + 1)), QImage::Format_ARGB32_Premultiplied);
    made.image.fill(Qt::transparent);
    whole_ = std::move(made);
    ++wholesMade_;
    dirty = whole_->image.rect();
  } else {
    const auto toPixels = [&](const QRectF& r) {
      return QRectF((r.x() + shift.x()) * scale, (r.y() + shift.y()) * scale, r.width() * scale, r.height() * scale)
          .toAlignedRect();
    };
    // A part that is in one frame and not in the other (a highlight that came or went, a row that moved)
    // is painted again with everything beneath and above it; the parts both frames hold must lie in the
    // same order, or one that overlaps another may now lie under it, and all is painted again.
    const auto looks = [](const std::vector<Part>& of) {
      std::unordered_set<std::uint64_t> set;
      for (const Part& part : of) set.insert(part.look);
      return set;
    };
    const auto before = looks(whole_->parts);
    const auto now = looks(parts);
    std::vector<std::uint64_t> keptBefore, keptNow;
    for (const Part& part : whole_->parts) {
      if (now.contains(part.look)) {
        keptBefore.push_back(part.look);
      } else {
        dirty |= toPixels(part.box);
        ++partsRepainted_;
      }
    }
    for (const Part& part : parts) {
      if (before.contains(part.look)) {
        keptNow.push_back(part.look);
      } else {
        dirty |= toPixels(part.box);
        ++partsRepainted_;
      }
    }
    dirty = keptBefore == keptNow ? dirty & whole_->image.rect() : whole_->image.rect();
  }
  whole_->parts = std::move(parts);
  if (dirty.isEmpty()) return true;

  // Painted with the device's pixel ratio, as the frame itself would be, so the same pictures serve; the
  // picture is kept at ratio 1 so that it reaches the device as a plain copy of pixels.
  QImage& image = whole_->image;
  image.setDevicePixelRatio(scale);
  {
    QPainter p(&image);
    // The clip and the clearing on whole pixels, so no pixel at the border is blended twice.
    const QRectF dirtyPoints(dirty.x() / scale, dirty.y() / scale, dirty.width() / scale, dirty.height() / scale);
    p.setClipRect(dirtyPoints);
    if (kept) {  // a picture just made is clear already
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.fillRect(dirtyPoints, Qt::transparent);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    p.translate(shift);
    paintParts(p, description, appearance, opaqueMaterial,
               dirtyPoints.translated(-shift).adjusted(-1 / scale, -1 / scale, 1 / scale, 1 / scale), true);
  }
  image.setDevicePixelRatio(1);
  return true;
}

std::vector<PickerPainter::Part> PickerPainter::partsOf(const PickerDescription& description, Appearance appearance,
                                                        double scale) {
  const double height = description.field.size.height;
  std::vector<Part> parts;
  parts.reserve(description.field.elements.size() + description.icons.size());
  for (const FieldElement& e : description.field.elements) {
    if (!painted(e)) continue;
    Digest d;
    d.add(lookOf(e, appearance, scale, {}));
    d.add(e.frame.origin.x);
    d.add(e.frame.origin.y);
    parts.push_back({d.value(), pickerRect(e.frame, height).adjusted(-kPad, -kPad, kPad, kPad)});
  }
  for (const auto& slot : description.icons) {
    // Icon pixels are never changed in place: the same memory is the same picture.
    Digest d;
    d.add(slot.frame.origin.x);
    d.add(slot.frame.origin.y);
    d.add(slot.frame.size.width);
    d.add(slot.frame.size.height);
    d.add(slot.icon.width);
    d.add(slot.icon.height);
    d.add(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(slot.icon.argb.get())));
    d.add(std::string_view(slot.icon.themeName));
    parts.push_back({d.value(), pickerRect(slot.frame, height).adjusted(-1, -1, 1, 1)});
  }
  return parts;
}

std::uint64_t PickerPainter::frameKeyOf(const FieldDescription& field, double scale, QPointF fraction,
                                        Appearance appearance, bool opaqueMaterial) {
  Digest d;
  d.add(field.size.width);
  d.add(field.size.height);
  d.add(field.cornerRadius);
  d.add(scale);
  d.add(fraction.x());
  d.add(fraction.y());
  d.add(static_cast<int>(appearance));
  d.add(opaqueMaterial);
  return d.value();
}

void PickerPainter::prepare(const PickerDescription& description, Appearance appearance, bool opaqueMaterial,
                            double scale) {
  // As if this size and look had been painted before: the whole picture is made now, not on a second frame.
  const std::uint64_t frameKey = frameKeyOf(description.field, scale, {0, 0}, appearance, opaqueMaterial);
  lastFrameKey_ = frameKey;
  (void)updateWhole(description, frameKey, appearance, opaqueMaterial, scale, {0, 0});
}

void PickerPainter::paint(QPainter& painter, const PickerDescription& description, Appearance appearance,
                          bool opaqueMaterial, const QRectF& clip, Beneath beneath) {
  const FieldDescription& field = description.field;
  const double scale = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1;
  const QTransform toDevice = painter.combinedTransform();
  const QRectF area = clip.isEmpty() ? QRectF(0, 0, field.size.width, field.size.height) : clip;

  if (onlyMoved(toDevice, scale)) {
    const QPointF at = toDevice.map(QPointF(0, 0));
    // Exact, not in the pictures' steps: each element inside the whole picture then lies at the fraction of
    // a pixel it would have on the device, and is painted from the same picture.
    const QPointF fraction(at.x() - std::floor(at.x()), at.y() - std::floor(at.y()));
    const std::uint64_t frameKey = frameKeyOf(field, scale, fraction, appearance, opaqueMaterial);
    if (updateWhole(description, frameKey, appearance, opaqueMaterial, scale, fraction)) {
      const double pad = std::ceil(kPad * scale);
      const QPoint origin(static_cast<int>(std::floor(at.x()) - pad), static_cast<int>(std::floor(at.y()) - pad));
      // Everything: the picture with its margin, where an element's edge may reach past the field.
      const QRect kept(origin, whole_->image.size());
      const QRect target = clip.isEmpty() ? kept : toDevice.mapRect(clip).toAlignedRect() & kept;
      if (target.isEmpty()) return;
      ++framesCopied_;
      painter.save();
      // Device pixels onto device pixels: Qt copies them without blending when nothing lies beneath.
      painter.setWorldTransform(QTransform::fromScale(1 / scale, 1 / scale));
      painter.setCompositionMode(beneath == Beneath::replaced ? QPainter::CompositionMode_Source
                                                              : QPainter::CompositionMode_SourceOver);
      painter.drawImage(QRectF(target), whole_->image, QRectF(target.translated(-origin)));
      painter.restore();
      return;
    }
  }
  ++framesPaintedStraight_;
  if (beneath == Beneath::replaced) {
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(area, Qt::transparent);
    painter.restore();
  }
  paintParts(painter, description, appearance, opaqueMaterial, area, beneath == Beneath::replaced);
}

}  // namespace quindle::app
