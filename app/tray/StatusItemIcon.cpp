/*
 * Compares each render() call with the label and state drawn last, and passes only changes on to
 * the button.
 */
#include "app/tray/StatusItemIcon.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/tray/StatusItem.h"

namespace quindle::app {

std::string StatusItemIcon::format(double seconds) {
  // A negative or absurd elapsed time reads as 0:00 rather than a garbled label.
  const long long n = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(std::min(seconds, 1e12)) : 0;
  char text[32];
  // Minutes never roll over into hours: 3600 seconds gives "60:00".
  std::snprintf(text, sizeof text, "%lld:%02lld", n / 60, n % 60);
  return text;
}

void StatusItemIcon::render(bool recording, double elapsed) {
  if (button == nullptr) return;
  if (recording) {
    std::string label = format(elapsed);
    if (wasRecording && lastLabel == label) return;
    lastLabel = label;
    wasRecording = true;
    button->showPill(label);
    return;
  }
  // The first idle call gets past this, since the button has no image yet although wasRecording is
  // already false.
  if (!wasRecording && button->hasImage()) return;
  wasRecording = false;
  lastLabel.reset();
  button->showMicrophone();
}

}  // namespace quindle::app
