// Fits a text into a width and a number of lines the way the field's texts ask for it: wrapped at spaces,
// shrunk down to a smallest scale when short of room, and only then shortened with "…" at its end or in its
// middle. Measuring goes through the FieldTextMeasurer, so the decision is the same for tests and the view.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/field/data/FieldDescription.h"

namespace quindle::app {

enum class FieldTruncation { tail, middle };

struct FieldFittedText {
  std::vector<std::string> lines;
  PaintedFont font;  // the size after shrinking
  double scale = 1;
  bool truncated = false;
  double width = 0;  // of the widest line
  double height = 0;
};

struct FieldTextFit {
  double maxWidth = 0;
  int maxLines = 1;
  double minScale = 1;
  FieldTruncation truncation = FieldTruncation::tail;
};

[[nodiscard]] FieldFittedText fitText(std::string_view text, const PaintedFont& font, const FieldTextFit& fit,
                                      const FieldTextMeasurer& measurer);

// The text cut to fit the width with "…" at the end or in the middle; the whole text when it fits, "…" alone
// when not even one character does.
[[nodiscard]] std::string truncateText(std::string_view text, const PaintedFont& font, double maxWidth,
                                       FieldTruncation truncation, const FieldTextMeasurer& measurer);

}  // namespace quindle::app
