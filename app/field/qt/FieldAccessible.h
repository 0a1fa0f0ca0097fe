// How the floating field is heard by assistive technology: a notification named "Kleine Leiste" and its
// shape ("Kleine Leiste · Hochkant"), whose painted texts are labels and whose buttons are buttons, or
// check boxes with their state for the switches, each named by its tooltip (a symbol-only button says what
// it does) and pressed through its action. The field never takes the focus; each change of a text is told
// to the bus as it is drawn, and a new status (its title and subtitle) is said aloud as an announcement.
// Main thread only.
#pragma once

#include <vector>

#include "app/theme/AccessibleParts.h"

namespace quindle::app {

struct FieldDescription;

// The description's texts and buttons as accessible elements, front to back, in widget coordinates (the
// description's y flipped). A button without a tooltip is named by the texts within it.
[[nodiscard]] std::vector<AccessibleNode> describedNodes(const FieldDescription& description);

void installFieldAccessibility();

}  // namespace quindle::app
