// The documentation picture of the floating field: the field in its four shapes and its states, stacked
// on a blue-grey gradient, with the sample table of states the dictation shows most. Also what the test
// pictures reuse: the sample table, the sample bands and a field view built directly (not through show()).
// Main thread only (Qt's fonts and painter).
#pragma once

#include <QImage>

#include <optional>
#include <string>
#include <vector>

#include "app/field/data/FieldBand.h"
#include "app/field/data/FieldContent.h"

namespace quindle::app {

// One row of the sample table: a symbol, its tint and the two localised lines.
struct FieldSample {
  std::string icon;
  DynamicColor tint;
  std::string title;
  std::string subtitle;
};
[[nodiscard]] std::vector<FieldSample> fieldSampleTable();

// Bands of the picture. Their actions do nothing.
enum class FieldSampleBand { none, demo, demoOff, target, away, queue };
[[nodiscard]] std::optional<FieldBand> fieldSampleBand(FieldSampleBand band);

// A field view as the picture draws it: no tap action, close and minimise do nothing, a countdown of
// `countdown` seconds from now when given.
[[nodiscard]] FieldContent sampleFieldContent(const FieldSample& sample, FieldMode mode, FieldSampleBand band,
                                              std::optional<double> countdown, std::optional<std::string> action = {});

// The blue-grey gradient the documentation pictures stand on, `width` × `height` points at `scale` pixels a
// point, for the caller to paint on.
[[nodiscard]] QImage snapshotBackdrop(double width, double height, double scale);

// The whole documentation picture at `scale` pixels a point.
[[nodiscard]] QImage renderSnapshot(double scale);

}  // namespace quindle::app
