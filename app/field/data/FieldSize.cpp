/*
 * Maps the band's state to a panel size for each shape. The wide main row is derived by
 * subtracting the other rows from that size, so heights changed in one place must be changed in
 * the other.
 */
#include "app/field/data/FieldSize.h"

namespace quindle::app {

FieldSizeFacts FieldSizeFacts::of(const FieldBand* band) {
  FieldSizeFacts facts;
  if (band == nullptr) return facts;
  facts.band = true;
  facts.away = band->isAway();
  facts.secondRow = static_cast<bool>(band->targetLabel) || facts.away;
  facts.queued = static_cast<int>(band->queueItems().size());
  return facts;
}

Size fieldPanelSize(FieldMode mode, const FieldSizeFacts& facts) {
  switch (mode) {
    case FieldMode::wide: {
      if (!facts.band) return {440, 68};
      // 112 is the main row's 66 plus 34 + 12 for the band row; a target row adds 30 and an away
      // row 54.
      const double base = facts.away ? 166 : facts.secondRow ? 142 : 112;
      return {440, base + queueBlockHeight(facts.queued)};
    }
    case FieldMode::square:
      return {136, facts.away ? 156.0 : 140.0};
    case FieldMode::tall:
      return {112, 300};
    case FieldMode::pill:
      if (facts.away) return {440, 34};
      return {230, facts.secondRow ? 52.0 : 34.0};
  }
  return {440, 68};
}

double wideMainRowHeight(const FieldSizeFacts& facts) {
  if (!facts.band) return 68;
  double height = fieldPanelSize(FieldMode::wide, facts).height - 34 - 12;
  if (facts.secondRow) height -= facts.away ? 54 : 30;
  if (facts.queued > 0) height -= queueBlockHeight(facts.queued) + 1;
  return height;
}

}  // namespace quindle::app
