// The floating field the controller shows dictations in, as the launch makes it: redrawn when its shape or
// bar setting changes, its coming up and going down told on the application's bus and taken down when the
// bus asks, and on Qt's Wayland platform drawn as a layer surface where the compositor has them; where it has
// none, no field is shown at all (UnshownField.h). Main thread; lives until the controller is gone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/base/Scheduler.h"
#include "app/base/Subscription.h"
#include "app/field/FieldController.h"
#include "app/field/FieldPort.h"
#include "app/model/Settings.h"
#include "platform/foundation/defaults/SettingsStore.h"

namespace quindle::app {

class LaunchField {
 public:
  LaunchField(Scheduler& scheduler, Settings& settings, platform::defaults::SettingsStore& defaults);
  LaunchField(const LaunchField&) = delete;
  LaunchField& operator=(const LaunchField&) = delete;

  [[nodiscard]] FieldPort& field() { return *field_; }

  // Whether a field can be shown that never takes the keyboard: on X11, or on a compositor with the layer
  // shell. Needs the QApplication.
  [[nodiscard]] static bool canShowField();

  // On Qt's Wayland platform, how the field and the picker are drawn, in the log; without layer surfaces no
  // field is shown, which joins the missing functions (`missing` for the log, `shown` for the notice).
  static void sayWaylandSurface(std::vector<std::string>& missing, std::vector<std::string>& shown);

 private:
  std::unique_ptr<FieldController> controller_;  // none where no field can be shown
  std::unique_ptr<FieldPort> field_;
  Subscription shapeWatch_;
  Subscription barWatch_;
  Subscription hideAsked_;
};

}  // namespace quindle::app
