// The windows from the keyboard alone: Tab and Backtab go from control to control in the order they are
// seen (top to bottom, and left to right within a line), Return acts on the control Tab went to as Space
// does, and that control is drawn with a ring in the palette's ink and paper, in every theme. The dialogs
// of the toolkit (file chooser, questions) keep their own keys. Main thread only.
#pragma once

class QApplication;
class QWidget;

namespace quindle::app {

// Installs the keys and the ring for every window of the application; once.
void installKeyboardAccess(QApplication& application);

// The control Tab (or Backtab, `next` false) goes to from `from` in `from`'s window, in the order they are
// seen; `from` itself when there is no other. A list of rows counts as one stop (it leads on to the row in
// view itself), and the rows inside it are not stops of the window.
[[nodiscard]] QWidget* nextInVisualOrder(QWidget* from, bool next);

}  // namespace quindle::app
