// A picker panel with no window: it keeps its frame and whether it is shown, for the tests of what the
// picker's model and view do with it.
#pragma once

#include "app/picker/TargetList.h"

namespace quindle::app::testing_picker {

struct FakePickerPanel : TargetPickerPanel {
  bool visible = false;
  Rect rect;
  [[nodiscard]] bool isVisible() const override { return visible; }
  [[nodiscard]] Rect frame() const override { return rect; }
  void setFrame(const Rect& r) override { rect = r; }
  void redisplay() override {}
  void raise() override { visible = true; }
  void hide() override { visible = false; }
};

}  // namespace quindle::app::testing_picker
