// The floating field the controller shows dictations in, as the launch makes it: redrawn when its shape or
// bar setting changes, its coming up and going down told on the application's bus and taken down when the
// bus asks, and on Qt's Wayland platform drawn as a layer surface where the compositor has them. Main thread; lives
// until the controller is gone.
#pragma once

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

  [[nodiscard]] FieldPort& field() { return field_; }

  // On Qt's Wayland platform, how the field and the picker are drawn, in the log; without layer surfaces the
  // field would take the keyboard, which joins the missing functions (`missing` for the log, `shown` for the
  // notice).
  static void sayWaylandSurface(std::vector<std::string>& missing, std::vector<std::string>& shown);

 private:
  FieldController hud_;
  FieldControllerPort field_;
  Subscription shapeWatch_;
  Subscription barWatch_;
  Subscription hideAsked_;
};

}  // namespace quindle::app
