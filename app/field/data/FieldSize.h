// The size of the field panel per shape, from what the band says: one table shared by the controller (which
// sizes the panel) and the field description (which draws into it), so the two never disagree.
#pragma once

#include "app/field/data/FieldBand.h"
#include "app/field/data/FieldGeometry.h"

namespace quindle::app {

// What the size depends on, read from the band once per show or drawing.
struct FieldSizeFacts {
  bool band = false;
  bool secondRow = false;  // target row, or the away row
  bool away = false;
  int queued = 0;  // waiting dictations

  // `awayFrom` is called once; `targetLabel` never; `queue` once.
  [[nodiscard]] static FieldSizeFacts of(const FieldBand* band);
};

// Room of the queue block: 30 per waiting dictation plus 10, or nothing.
[[nodiscard]] inline double queueBlockHeight(int queued) { return queued > 0 ? 30.0 * queued + 10 : 0; }

[[nodiscard]] Size fieldPanelSize(FieldMode mode, const FieldSizeFacts& facts);

// The wide field's main row: 68 without a band; else what is left of the field height once the band row
// (34 + 12), the second row (30, or 54 away) and the queue block with its separator are taken: 66, or 65
// with a queue.
[[nodiscard]] double wideMainRowHeight(const FieldSizeFacts& facts);

}  // namespace quindle::app
