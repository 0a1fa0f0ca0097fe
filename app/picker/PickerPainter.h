// Paints the target picker's description as the floating field's painter would (FieldPainter.h), but each
// element from a picture kept from earlier frames: a rounded shape turned into pixels once per size and
// colours, a row's title once per text. A frame is then a few dozen copies of small pictures, where painting
// it afresh turns every rounded shape into a polygon and lays out every text again. A picture is made for
// the device pixel it starts in and the fraction of a pixel it is offset by, so the copy lands exactly
// where the element would have been painted and looks the same.
//
// Once the same size and look is painted a second time (the panel is open, not just opening), the whole
// frame is kept as one picture too: a frame then repaints into it only the elements and icons that differ
// from the frame before, and reaches the device as one copy, where blending the dozens of small pictures
// was most of an ordinary frame's time. The first frame of a size and look painted without warning does not
// make it; a window about to show the picker prepares it instead (prepare()), so that the frame that first
// shows the panel is one copy of pixels and a mapped window never waits for its picture to be made.
//
// Also the application icons, scaled once per picture and size, known by their pixels (or theme name), so an
// icon read again at the next opening is not scaled again. The pictures are let go when they grow past a
// budget; an icon's pixels are held while its picture is and compared on a match, so a picture never stands
// for other pixels.
//
// Thread rules: the main thread (Qt's fonts and painter).
#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/picker/PickerView.h"
#include "app/theme/Color.h"

class QPainter;

namespace quindle::app {

class PickerPainter {
 public:
  // What lies under the picker on the device.
  enum class Beneath {
    kept,     // blended over: a picture the picker is drawn onto
    replaced  // the painted part's pixels are replaced, transparent where the picker is: a window's own frame
  };

  // Paints `description` at the painter's origin, one unit a point: the glass and the elements, then the
  // icons. Only what meets `clip` (top-down points; empty: everything) is painted.
  void paint(QPainter& painter, const PickerDescription& description, Appearance appearance, bool opaqueMaterial,
             const QRectF& clip = {}, Beneath beneath = Beneath::kept);

  // Makes, before a window shows `description`, every picture its first frame needs at `scale` device pixels
  // a point with the window's origin on a whole pixel: the elements', the icons' and the whole frame's.
  void prepare(const PickerDescription& description, Appearance appearance, bool opaqueMaterial, double scale);

  // How many element pictures are kept, and how many were made since the painter was created.
  [[nodiscard]] std::size_t kept() const { return sprites_.size(); }
  [[nodiscard]] std::size_t made() const { return made_; }
  // How many icon pictures were scaled since the painter was created.
  [[nodiscard]] std::size_t iconsScaled() const { return iconsScaled_; }
  // How many whole-frame pictures were made, and how many elements and icons came, went or changed in them
  // since, each painting its place again.
  [[nodiscard]] std::size_t wholesMade() const { return wholesMade_; }
  [[nodiscard]] std::size_t partsRepainted() const { return partsRepainted_; }
  // How many frames reached the device as one copy of the whole picture, and how many element by element.
  [[nodiscard]] std::size_t framesCopied() const { return framesCopied_; }
  [[nodiscard]] std::size_t framesPaintedStraight() const { return framesPaintedStraight_; }
  // How many large shapes' middles were written instead of blended.
  [[nodiscard]] std::size_t middlesWritten() const { return middlesWritten_; }

 private:
  struct Sprite {
    QImage image;  // device pixels, the element's top left `pad` pixels in plus its fraction of a pixel
  };
  struct Icon {
    std::shared_ptr<const std::vector<std::uint32_t>> pixels;  // compared on a match; null for a theme icon
    std::string themeName;
    QImage image;
  };

  // The frame as last painted, in device pixels: the field's origin `pad` pixels and its fraction in.
  struct Part {
    std::uint64_t look = 0;  // what it looks like and where it is
    QRectF box;              // what painting it may touch, top-down points
  };
  struct Whole {
    std::uint64_t frameKey = 0;  // size, scale, fraction and look of the whole
    QImage image;                // device pixels at ratio 1; the field's origin `pad` pixels and its fraction in
    std::vector<Part> parts;     // each painted element and icon, in painting order
  };

  const QImage& sprite(const FieldElement& element, const FieldDescription& description, Appearance appearance,
                       bool opaqueMaterial, double scale, QPointF fraction);
  const QImage& icon(const TargetIcon& icon, int side);
  void keepWithinBudget(std::size_t adding);
  // Paints the elements and icons that meet `area` (top-down points) with the painter's transform; with
  // `clearBeneath` the device is clear there (transparent pixels) wherever the painter's clip lets it paint.
  void paintParts(QPainter& painter, const PickerDescription& description, Appearance appearance, bool opaqueMaterial,
                  const QRectF& area, bool clearBeneath);
  // A large shape's middle of one colour over a middle of another, or over clear pixels, is written instead
  // of blended: a plain copy of one value, where blending it was most of a frame's time. The pixel that
  // blending `colour` over `beneath` leaves, and the colour that writes exactly that pixel; nothing when no
  // colour does (the middle is then blended).
  std::optional<std::pair<QRgb, QColor>> writtenOver(QRgb beneath, const QColor& colour);
  [[nodiscard]] std::vector<Part> partsOf(const PickerDescription& description, Appearance appearance, double scale);
  // Brings the whole picture to `description`, repainting what differs; false when it is not kept yet.
  bool updateWhole(const PickerDescription& description, std::uint64_t frameKey, Appearance appearance,
                   bool opaqueMaterial, double scale, QPointF fraction);
  [[nodiscard]] static std::uint64_t frameKeyOf(const FieldDescription& field, double scale, QPointF fraction,
                                                Appearance appearance, bool opaqueMaterial);

  std::unordered_map<std::uint64_t, Sprite> sprites_;
  std::unordered_map<std::uint64_t, Icon> icons_;
  std::unordered_map<std::uint64_t, std::optional<std::pair<QRgb, QColor>>> fills_;
  std::size_t bytes_ = 0;
  std::size_t made_ = 0;
  std::size_t iconsScaled_ = 0;
  std::optional<Whole> whole_;
  std::optional<std::uint64_t> lastFrameKey_;  // the size and look of the frame before
  std::size_t wholesMade_ = 0;
  std::size_t partsRepainted_ = 0;
  std::size_t framesCopied_ = 0;
  std::size_t framesPaintedStraight_ = 0;
  std::size_t middlesWritten_ = 0;
};

// The picture of one icon, drawn at `side` pixels: its pixels, or its theme icon; null when neither exists.
[[nodiscard]] QImage pickerIconImage(const TargetIcon& icon, int side);

}  // namespace quindle::app
