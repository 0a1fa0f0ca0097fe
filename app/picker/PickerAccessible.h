// How the target picker is heard by assistive technology: a window named by its question, its key hint as
// one text (its words and key caps read in the order drawn), each column a list named by its title and each row a list
// item named by its title (selected when it is the current target, its digit as its value), pressed as a click on it
// would. The picker never takes the focus. Main thread only.
#pragma once

#include <vector>

#include "app/field/qt/FieldAccessible.h"

namespace quindle::app {

void installPickerAccessibility();

// `nodes` (a picker's, as described) with the key hint's parts ("header.hint.N", a key cap's text among
// them) made one static text where the first of them stood, its name their names in order.
[[nodiscard]] std::vector<AccessibleNode> withOneKeyHint(std::vector<AccessibleNode> nodes);

}  // namespace quindle::app
