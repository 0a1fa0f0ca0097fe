// How the target picker is heard by assistive technology: a window named by its question, its key hints
// as labels, each column a list named by its title and each row a list item named by its title (selected
// when it is the current target, its digit as its value), pressed as a click on it would. The picker never
// takes the focus. Main thread only.
#pragma once

namespace quindle::app {

void installPickerAccessibility();

}  // namespace quindle::app
