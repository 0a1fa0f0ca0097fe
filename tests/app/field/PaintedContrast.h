// The contrast of every text of a painted description (the field, the tip, the target list), measured on
// its rendered pixels under the text element's frame (tests/app/TextContrast.h). A text of runs in several
// colours (the "Zurück zu …" line) is measured once per colour, the other runs left out of the picture, so
// that a faint run is not hidden by a strong one beside it. The texts of a disabled button (its id's
// parts, "band.enter.text" of "band.enter") are exempt, as WCAG exempts inactive controls.
#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/field/data/FieldDescription.h"
#include "tests/app/TextContrast.h"

namespace quindle::app::testing_contrast {

// The picture of a description at `scale` device pixels a point, top-left at the picture's origin, on
// whatever lies behind it.
using RenderDescription = std::function<QImage(const FieldDescription&)>;

// The pictures of a description over several grounds at once, one per ground in a fixed order: a painter
// whose glass looks the same over any ground paints the description once for all of them.
using RenderDescriptionOver = std::function<std::vector<QImage>(const FieldDescription&)>;

// Each text of `description` measured over every ground `render` gives, `wheres[g]` naming ground g (the
// same count): ground by ground, in the order of the elements.
inline std::vector<Measured> measureDescriptionOver(const FieldDescription& description, double scale,
                                                    const RenderDescriptionOver& render,
                                                    const std::vector<std::string>& wheres) {
  std::vector<std::vector<Measured>> byGround(wheres.size());
  const std::vector<QImage> whole = render(description);
  std::vector<std::string> inactive;
  for (const FieldElement& e : description.elements) {
    if (e.kind == FieldElementKind::button && !e.enabled) inactive.push_back(e.id + ".");
  }
  for (std::size_t i = 0; i < description.elements.size(); ++i) {
    const FieldElement& e = description.elements[i];
    if (e.kind != FieldElementKind::text || e.lines.empty() || e.text().empty() || e.opacity <= 0) continue;
    if (std::any_of(inactive.begin(), inactive.end(), [&](const std::string& id) { return e.id.starts_with(id); }))
      continue;
    const Rect r = flipRect(e.frame, description.size.height);
    const QRect box =
        QRectF(r.origin.x * scale, r.origin.y * scale, r.size.width * scale, r.size.height * scale).toAlignedRect();
    std::vector<FieldColor> colours;
    for (const auto& line : e.lines) {
      for (const auto& run : line) {
        if (std::find(colours.begin(), colours.end(), run.color) == colours.end()) colours.push_back(run.color);
      }
    }
    const bool large = largeText(
        e.font.size, e.font.weight == PaintedFontWeight::semibold || e.font.weight == PaintedFontWeight::bold);
    for (const FieldColor colour : colours) {
      std::string words;
      std::vector<QImage> alonePictures;
      if (colours.size() == 1) {
        words = e.text();
      } else {
        FieldDescription alone = description;
        for (auto& line : alone.elements[i].lines) {
          for (auto& run : line) {
            if (run.color == colour) {
              words += run.text;
            } else {
              run.color = FieldColor::clear;
            }
          }
        }
        alonePictures = render(alone);
      }
      const std::vector<QImage>& pictures = colours.size() == 1 ? whole : alonePictures;
      for (std::size_t g = 0; g < wheres.size(); ++g)
        byGround[g].push_back({textContrast(pictures.at(g), box), large, words, e.id + " " + wheres[g]});
    }
  }
  std::vector<Measured> out;
  for (auto& measured : byGround) out.insert(out.end(), measured.begin(), measured.end());
  return out;
}

inline std::vector<Measured> measureDescription(const FieldDescription& description, double scale,
                                                const RenderDescription& render, const std::string& where) {
  return measureDescriptionOver(description, scale,
                                [&](const FieldDescription& d) { return std::vector<QImage>{render(d)}; }, {where});
}

}  // namespace quindle::app::testing_contrast
