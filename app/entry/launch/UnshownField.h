// The field where none can be shown: on Qt's Wayland platform a compositor without the layer shell (GNOME
// without XWayland) offers no window that never takes the keyboard, and the field's own window would take
// it at start and at every recording, so that the user's typing and the paste went into the field. Every
// show is dropped and the field is never up; the start-up notice says where the dictations are instead.
// Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/field/FieldPort.h"

namespace quindle::app {

class UnshownField final : public FieldPort {
 public:
  void show(FieldShow) override {}
  void hide() override {}
  void showTip(std::string) override {}
  [[nodiscard]] bool tipVisible() const override { return false; }
  void hideTip() override {}
  [[nodiscard]] bool fieldShown() const override { return false; }
  [[nodiscard]] std::optional<Rect> frame() const override { return std::nullopt; }
  void setLayout(const std::string&) override {}
  void redraw() override {}
  void setOnSwitchChange(std::function<void()>) override {}
  void setOnOpenApp(std::function<void()>) override {}
};

}  // namespace quindle::app
