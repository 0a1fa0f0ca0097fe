// Paints the target picker's description as the heads-up display's painter would (HUDPainter.h), but each
// element from a picture kept from earlier frames: a rounded shape turned into pixels once per size and
// colours, a row's title once per text. A frame is then a few dozen copies of small pictures, where painting
// it afresh turns every rounded shape into a polygon and lays out every text again. A picture is made for
// the device pixel it starts in and the fraction of a pixel it is offset by, so the copy lands exactly
// where the element would have been painted and looks the same.
//
// Also the application icons, scaled once per picture and size, known by their pixels (or theme name), so an
// icon read again at the next opening is not scaled again. The pictures are let go when they grow past a
// budget; an icon's pixels are held while its picture is and compared on a match, so a picture never stands
// for other pixels.
//
// Thread rules: the main thread (Qt's fonts and painter).
#pragma once

#include <QImage>
#include <QRectF>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/picker/PickerView.h"
#include "app/theme/Color.h"

class QPainter;

namespace quindle::app {

class PickerPainter {
 public:
  // Paints `description` at the painter's origin, one unit a point: the glass and the elements, then the
  // icons. Only what meets `clip` (top-down points; empty: everything) is painted.
  void paint(QPainter& painter, const PickerDescription& description, Appearance appearance, bool opaqueMaterial,
             const QRectF& clip = {});

  // How many element pictures are kept, and how many were made since the painter was created.
  [[nodiscard]] std::size_t kept() const { return sprites_.size(); }
  [[nodiscard]] std::size_t made() const { return made_; }
  // How many icon pictures were scaled since the painter was created.
  [[nodiscard]] std::size_t iconsScaled() const { return iconsScaled_; }

 private:
  struct Sprite {
    QImage image;  // device pixels, the element's top left `pad` pixels in plus its fraction of a pixel
  };
  struct Icon {
    std::shared_ptr<const std::vector<std::uint32_t>> pixels;  // compared on a match; null for a theme icon
    std::string themeName;
    QImage image;
  };

  const QImage& sprite(const HUDElement& element, const HUDFieldDescription& description, Appearance appearance,
                       bool opaqueMaterial, double scale, QPointF fraction);
  const QImage& icon(const TargetIcon& icon, int side);
  void keepWithinBudget(std::size_t adding);

  std::unordered_map<std::uint64_t, Sprite> sprites_;
  std::unordered_map<std::uint64_t, Icon> icons_;
  std::size_t bytes_ = 0;
  std::size_t made_ = 0;
  std::size_t iconsScaled_ = 0;
};

// The picture of one icon, drawn at `side` pixels: its pixels, or its theme icon; null when neither exists.
[[nodiscard]] QImage pickerIconImage(const TargetIcon& icon, int side);

}  // namespace quindle::app
