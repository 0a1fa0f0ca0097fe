// Every text of the floating field is legible in each of the fourteen palettes, light and dark: the
// field's four shapes in every state of the sample table (recording, result, notice), with each of its
// bands, its glowing button at rest and lit, and the tip bubble, measured on the rendered pixels under each
// text's frame (tests/app/field/PaintedContrast.h). The field's glass lets the desktop show through, so it is
// measured over black and over white, and solid as without a compositor. The table of the worst ratio per
// palette, appearance and state is written to build/test/pictures/contrast_field.md.
#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>

#include <optional>
#include <string>
#include <vector>

#include "app/field/FieldSnapshot.h"
#include "app/field/data/FieldDescription.h"
#include "app/field/qt/FieldPainter.h"
#include "app/field/qt/QtPaintedFont.h"
#include "app/theme/Palette.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/PaintedContrast.h"
#include "tests/app/field/QtFieldEvents.h"

namespace quindle::app {
namespace {

using namespace testing_contrast;

// What lies behind the field: the desktop at its darkest and its lightest through the glass, or nothing
// seen through it (no compositor).
struct Ground {
  const char* name;
  QColor colour;
  bool opaque;
};
const Ground kGrounds[] = {
    {"over black", Qt::black, false}, {"over white", Qt::white, false}, {"solid", Qt::gray, true}};

// The field over each ground, in the order of kGrounds. The glass is painted the same whatever lies behind
// it, so one painting serves both grounds seen through it. The grounds are opaque, and so is every picture
// over them: drawn in a format without alpha, it is the one the measure reads, with no conversion.
std::vector<QImage> onGrounds(const FieldDescription& d, const FieldPaintState& state) {
  FieldPaintState glass = state, solid = state;
  glass.opaqueMaterial = false;
  solid.opaqueMaterial = true;
  const QImage seenThrough = renderField(d, glass, 1), opaque = renderField(d, solid, 1);
  std::vector<QImage> out;
  for (const Ground& ground : kGrounds) {
    const QImage& field = ground.opaque ? opaque : seenThrough;
    QImage image(field.size(), QImage::Format_RGB32);
    image.fill(ground.colour);
    QPainter p(&image);
    p.drawImage(0, 0, field);
    p.end();
    out.push_back(std::move(image));
  }
  return out;
}

TEST(FieldContrast, EveryTextOfEveryShapeAndStateInEveryPaletteAndAppearance) {
  testing_field::qtApp();
  const QtTextMeasurer measurer;
  const FieldPrefs prefs{[] { return true; }, [] { return false; }};
  const auto samples = fieldSampleTable();
  // The sample table's rows by what they tell: the recording, the result, a notice.
  const std::vector<std::pair<std::string, std::vector<std::size_t>>> states = {
      {"Feld: Aufnahme", {0, 1}}, {"Feld: Ergebnis", {2, 3, 5, 6}}, {"Feld: Hinweis", {4, 7}}};
  const FieldMode modes[] = {FieldMode::wide, FieldMode::square, FieldMode::tall, FieldMode::pill};
  const FieldSampleBand bands[] = {FieldSampleBand::none,   FieldSampleBand::demo, FieldSampleBand::demoOff,
                                   FieldSampleBand::target, FieldSampleBand::away, FieldSampleBand::queue};
  std::vector<std::string> places;
  for (const auto& [name, rows] : states) places.push_back(name);
  places.emplace_back("Feld: Tipp");
  ContrastTable table(places);

  for (const Palette& palette : Palette::all()) {
    Palette::setCurrent(palette);
    for (const Appearance desktop : {Appearance::light, Appearance::dark}) {
      const Appearance look = palette.appearance(desktop);
      SCOPED_TRACE(palette.id + " " + appearanceName(look));
      auto measure = [&](const std::string& place, const FieldDescription& d, FieldPaintState state,
                         const std::string& what) {
        state.appearance = look;
        std::vector<std::string> wheres;
        for (const Ground& ground : kGrounds) wheres.push_back(what + ", " + ground.name);
        const auto render = [&](const FieldDescription& shown) { return onGrounds(shown, state); };
        for (const Measured& m : measureDescriptionOver(d, 1, render, wheres)) {
          expectLegible(m);
          table.note(palette.id, desktop, place, m);
        }
      };
      for (const auto& [place, rows] : states) {
        for (const std::size_t row : rows) {
          const FieldSample& sample = samples[row];
          // The converting states count down; the others stand still.
          const std::optional<double> countdown =
              sample.icon == "hourglass" ? std::optional<double>(74.5) : std::nullopt;
          const std::optional<int> remaining = countdown ? std::optional<int>(75) : std::nullopt;
          for (const FieldMode mode : modes) {
            for (const FieldSampleBand band : bands) {
              const FieldContent v = sampleFieldContent(sample, mode, band, countdown);
              FieldPaintState state;
              state.tint = v.tint;
              measure(place, describeField(v, prefs, remaining, measurer), state,
                      "\"" + sample.title + "\" shape " + std::to_string(static_cast<int>(mode)) + " band " +
                          std::to_string(static_cast<int>(band)));
            }
          }
          // The wide field's glowing button, at rest and lit.
          const FieldContent glowing =
              sampleFieldContent(sample, FieldMode::wide, FieldSampleBand::none, countdown, "Jetzt einfügen");
          for (const double glow : {0.0, 1.0}) {
            FieldPaintState state;
            state.tint = glowing.tint;
            state.glow = glow;
            measure(place, describeField(glowing, prefs, remaining, measurer), state,
                    "\"" + sample.title + "\" glowing " + std::to_string(glow));
          }
        }
      }
      FieldPaintState tip;
      tip.glass = false;
      measure(
          "Feld: Tipp",
          describeTip("Tipp: Halte die Taste gedrückt, solange du sprichst; loslassen beendet die Aufnahme.", measurer),
          tip, "tip");
    }
  }
  EXPECT_GT(table.measured(), 10000u);
  table.write("contrast_field.md");
  Palette::setCurrent(Palette::all().front());
}

}  // namespace
}  // namespace quindle::app
