// A text said aloud for an element that does not hold the focus: the accessibility bus's announcement
// event ("object:announcement"), sent from the element on the connection the toolkit's bridge answers the
// bus on, so that a screen reader finds the element it names. Qt's bridge has no such event, and a screen
// reader reads the changes of other elements only for the window that holds the focus.
// Main thread only.
#pragma once

#include <QString>

class QAccessibleInterface;

namespace quindle::app {

// How urgently the text is said: after what is being said, or at once.
enum class AnnouncementPoliteness { polite = 1, assertive = 2 };

// Sends `text` as an announcement of `element`. False when nothing was sent: assistive technology is off,
// the bridge has no connection to the bus, the text is empty or the element is gone.
bool announceAccessibly(QAccessibleInterface* element, const QString& text,
                        AnnouncementPoliteness politeness = AnnouncementPoliteness::polite);

}  // namespace quindle::app
