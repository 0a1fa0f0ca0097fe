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

inline std::vector<Measured> measureDescription(const FieldDescription& description, double scale,
                                                const RenderDescription& render, const std::string& where) {
  std::vector<Measured> out;
  const QImage whole = render(description);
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
      double got = 0;
      if (colours.size() == 1) {
        words = e.text();
        got = textContrast(whole, box);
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
        got = textContrast(render(alone), box);
      }
      out.push_back({got, large, words, e.id + " " + where});
    }
  }
  return out;
}

}  // namespace quindle::app::testing_contrast
