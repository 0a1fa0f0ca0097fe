/*
 * Reports on and hides the controller's tip panel, treating a missing panel the same as a hidden
 * one.
 */
#include "app/field/FieldPort.h"

namespace quindle::app {

bool FieldControllerPort::tipVisible() const {
  const FieldPanel* tip = controller_.tipPanel();
  return tip != nullptr && tip->isVisible();
}

void FieldControllerPort::hideTip() {
  if (FieldPanel* tip = controller_.tipPanel(); tip != nullptr && tip->isVisible()) tip->hide();
}

}  // namespace quindle::app
