/*
 * Looks up the HUD's tip panel anew on each call; a missing tip counts as hidden.
 */
#include "app/hud/DictationField.h"

namespace quindle::app {

bool CopyHUDField::tipVisible() const {
  const HUDPanel* tip = hud_.tipPanel();
  return tip != nullptr && tip->isVisible();
}

void CopyHUDField::hideTip() {
  if (HUDPanel* tip = hud_.tipPanel(); tip != nullptr && tip->isVisible()) tip->hide();
}

}  // namespace quindle::app
