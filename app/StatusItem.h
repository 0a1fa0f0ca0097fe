// The tray icon as the dictation controller drives it: the resting microphone, or the time recorded so
// far while a recording runs. The tray adapter draws it; tests record the calls. Main thread only.
#pragma once

namespace quindle::app {

class StatusItem {
 public:
  virtual ~StatusItem() = default;
  virtual void render(bool recording, double elapsed) = 0;

 protected:
  StatusItem() = default;
  StatusItem(const StatusItem&) = default;
  StatusItem& operator=(const StatusItem&) = default;
};

}  // namespace quindle::app
