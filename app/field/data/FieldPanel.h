// The floating panels of the floating field, as the controller drives them: a borderless, non-activating,
// always-on-top window that is only raised or hidden and never takes the focus. The Qt panel implements
// it in the application; tests give a fake that records what it was asked. Coordinates are screen points
// with the origin at the bottom left (FieldGeometry.h). Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/field/data/FieldContent.h"
#include "app/field/data/FieldGeometry.h"
#include "app/field/data/FieldPlacement.h"

namespace quindle::app {

class FieldPanel {
 public:
  enum class Kind { field, tip };

  virtual ~FieldPanel() = default;

  [[nodiscard]] virtual bool isVisible() const = 0;
  [[nodiscard]] virtual double alpha() const = 0;
  virtual void setAlpha(double alpha) = 0;
  [[nodiscard]] virtual Rect frame() const = 0;
  virtual void setOrigin(Point origin) = 0;
  virtual void setContentSize(Size size) = 0;

  // New content: the field panel gets a field (drawn for the whole seconds left on its countdown, absent
  // without one), the tip panel a tip text. setRemaining() redraws the field for a new count.
  virtual void setField(FieldContent view, std::optional<int> remaining) = 0;
  virtual void setRemaining(std::optional<int> remaining) = 0;
  virtual void setTip(std::string text) = 0;

  // Shows the panel above the others without activating the application, or hides it.
  virtual void raise() = 0;
  virtual void hide() = 0;
  // Animations. A new alpha animation replaces a running one, whose completion then never runs.
  virtual void animateAlpha(double to, double seconds, std::function<void()> completion) = 0;
  virtual void animateOrigin(Point to, double seconds) = 0;

  virtual void setIgnoresMouseEvents(bool ignores) = 0;
  [[nodiscard]] virtual bool ignoresMouseEvents() const = 0;
  // Whether the panel took the keyboard focus; it never should.
  [[nodiscard]] virtual bool isKey() const = 0;
  // The screen that holds most of the panel, if any.
  [[nodiscard]] virtual std::optional<FieldScreen> screen() const = 0;
};

}  // namespace quindle::app
