/*
 * Reduces a band to the few facts that decide its size, and derives the panel's size and the wide
 * mode's main row from them.
 */
#include "app/hud/field/HUDSize.h"

namespace quindle::app {

HUDSizeFacts HUDSizeFacts::of(const HUDBand* band) {
  HUDSizeFacts facts;
  if (band == nullptr) return facts;
  facts.band = true;
  facts.away = band->isAway();
  // Away implies a second row; wideMainRowHeight looks at away only inside secondRow.
  facts.secondRow = static_cast<bool>(band->targetLabel) || facts.away;
  facts.queued = static_cast<int>(band->queueItems().size());
  return facts;
}

Size hudPanelSize(HUDMode mode, const HUDSizeFacts& facts) {
  switch (mode) {
    case HUDMode::wide: {
      if (!facts.band) return {440, 68};
      const double base = facts.away ? 166 : facts.secondRow ? 142 : 112;
      return {440, base + queueBlockHeight(facts.queued)};
    }
    case HUDMode::square:
      return {136, facts.away ? 156.0 : 140.0};
    case HUDMode::tall:
      return {112, 300};
    case HUDMode::pill:
      if (facts.away) return {440, 34};
      return {230, facts.secondRow ? 52.0 : 34.0};
  }
  return {440, 68};
}

double wideMainRowHeight(const HUDSizeFacts& facts) {
  if (!facts.band) return 68;
  // Takes back what hudPanelSize added, so the row stays 66 high: 112 - 46, 142 - 46 - 30 or 166 -
  // 46 - 54. With a queue it is 65.
  double height = hudPanelSize(HUDMode::wide, facts).height - 34 - 12;
  if (facts.secondRow) height -= facts.away ? 54 : 30;
  if (facts.queued > 0) height -= queueBlockHeight(facts.queued) + 1;
  return height;
}

}  // namespace quindle::app
