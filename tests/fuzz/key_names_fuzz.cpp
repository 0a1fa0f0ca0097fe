// Feeds arbitrary bytes, as a desktop's shortcut settings may hold them, to the chord names and the hold key's
// cap, and to the field's text fitting (truncation at the end and in the middle). Nothing may crash, hang or
// cut a character.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/base/KeyNames.h"
#include "app/base/WorkingKeys.h"
#include "app/field/data/FieldTextFit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quindle::app;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)KeyNames::chordWords(text, KeyNames::Words::german);
  (void)KeyNames::chordWords(text, KeyNames::Words::english);
  (void)KeyNames::chordWords(canonicalChord(text));
  (void)KeyNames::holdKeyCap(text);
  const FixedWidthMeasurer measurer;
  const PaintedFont font{11, PaintedFontWeight::regular, PaintedFontDesign::standard, false};
  const double width = size == 0 ? 0 : static_cast<double>(data[0]);
  (void)truncateText(text, font, width, FieldTruncation::middle, measurer);
  (void)fitText(text, font, {width, 1 + (size % 5 == 0 ? 0 : static_cast<int>(size % 4)), 0.8, FieldTruncation::tail},
                measurer);
  return 0;
}
