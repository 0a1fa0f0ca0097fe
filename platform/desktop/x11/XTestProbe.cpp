/*
 * Opens a connection, then queries XTEST on it, and stops at the first step that fails.
 */
#include "platform/desktop/x11/XTestProbe.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "platform/desktop/x11/X11Connection.h"

namespace quindle::platform::desktop::x11 {

bool xtestAnswers(const std::string& display, std::string& why) {
  // `why` goes to open() because nothing here sets it when opening fails.
  auto connection = X11Connection::open(display, why);
  if (!connection) return false;
  int event = 0, error = 0, major = 0, minor = 0;
  // Only the yes or no counts; the numbers are required outputs.
  if (!XTestQueryExtension(connection->display(), &event, &error, &major, &minor)) {
    why = "display " + display + " has no XTEST extension";
    return false;
  }
  return true;
}

}  // namespace quindle::platform::desktop::x11
