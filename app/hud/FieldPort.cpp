/*
 * Asks the HUD for its tip panel on every call, so hiding a missing or hidden tip does nothing.
 */
#include "app/hud/FieldPort.h"

namespace quindle::app {

bool FieldControllerPort::tipVisible() const {
  const HUDPanel* tip = hud_.tipPanel();
  return tip != nullptr && tip->isVisible();
}

void FieldControllerPort::hideTip() {
  if (HUDPanel* tip = hud_.tipPanel(); tip != nullptr && tip->isVisible()) tip->hide();
}

}  // namespace quindle::app
