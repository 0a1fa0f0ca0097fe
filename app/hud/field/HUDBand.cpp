/*
 * Picks the HUD's mode, builds bands for demonstrations, and reads a band's optional functions,
 * answering with nothing or an empty list where one is unset.
 */
#include "app/hud/field/HUDBand.h"

namespace quindle::app {

HUDMode hudModeFor(bool minimized, std::string_view layout) {
  // Minimized wins over the layout; a layout text other than the two below gives wide.
  if (minimized) return HUDMode::pill;
  if (layout == "square") return HUDMode::square;
  if (layout == "tall") return HUDMode::tall;
  return HUDMode::wide;
}

namespace {

HUDBand demoBand(bool insert) {
  HUDBand band;
  // The answer is fixed at creation: setInsert does nothing, so switching never changes it.
  band.insertOn = [insert] { return insert; };
  band.setInsert = [](bool) {};
  band.setEnter = [](bool) {};
  band.onCancel = [] {};
  return band;
}

}  // namespace

HUDBand HUDBand::demo() { return demoBand(true); }
HUDBand HUDBand::demoOff() { return demoBand(false); }

std::optional<std::string> HUDBand::awayText() const { return awayFrom ? awayFrom() : std::nullopt; }

bool HUDBand::hasSecondRow() const { return static_cast<bool>(targetLabel) || isAway(); }

std::optional<std::string> HUDBand::targetText() const { return targetLabel ? targetLabel() : std::nullopt; }

std::vector<HUDQueueItem> HUDBand::queueItems() const { return queue ? queue() : std::vector<HUDQueueItem>{}; }

}  // namespace quindle::app
