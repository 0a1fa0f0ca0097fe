/*
 * Maps the stored preferences to a shape and reads a band's optional closures, so callers need not
 * test for absent ones.
 */
#include "app/field/data/FieldBand.h"

namespace quindle::app {

FieldMode fieldModeFor(bool minimized, std::string_view layout) {
  if (minimized) return FieldMode::pill;
  if (layout == "square") return FieldMode::square;
  if (layout == "tall") return FieldMode::tall;
  return FieldMode::wide;
}

namespace {

// The setters are present but change nothing, so insertOn gives the same answer even after a
// click.
FieldBand demoBand(bool insert) {
  FieldBand band;
  band.insertOn = [insert] { return insert; };
  band.setInsert = [](bool) {};
  band.setEnter = [](bool) {};
  band.onCancel = [] {};
  return band;
}

}  // namespace

FieldBand FieldBand::demo() { return demoBand(true); }
FieldBand FieldBand::demoOff() { return demoBand(false); }

std::optional<std::string> FieldBand::awayText() const { return awayFrom ? awayFrom() : std::nullopt; }

// The away text is asked for only when targetLabel is absent.
bool FieldBand::hasSecondRow() const { return static_cast<bool>(targetLabel) || isAway(); }

std::optional<std::string> FieldBand::targetText() const { return targetLabel ? targetLabel() : std::nullopt; }

std::vector<FieldQueueItem> FieldBand::queueItems() const { return queue ? queue() : std::vector<FieldQueueItem>{}; }

}  // namespace quindle::app
