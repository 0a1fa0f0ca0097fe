/*
 * Registers the functions that give this program's widgets their accessible interfaces: the shared
 * controls' first, then the eight folder families in list order, then the field's and the
 * picker's.
 */
#include "app/windows/common/WindowsAccessibility.h"

#include "app/field/qt/FieldAccessible.h"
#include "app/picker/PickerAccessible.h"
#include "app/theme/AccessibleParts.h"
#include "app/theme/SharedControls.h"

namespace quindle::app {

void installWindowsAccessibility() {
  installSharedControlsAccessibility();
  for (AccessibleFamily family : {commonAccessible, mainAccessible, dictationAccessible, fileAccessible,
                                  historyAccessible, pagesAccessible, settingsAccessible, tourAccessible}) {
    addAccessibleFamily(family);
  }
  installFieldAccessibility();
  installPickerAccessibility();
}

}  // namespace quindle::app
