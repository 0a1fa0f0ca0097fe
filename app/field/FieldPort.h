// The floating field as the dictation controller drives it: one show() per state, hide(), the tip bubble
// below the field and whether the field is up. FieldControllerPort puts the application's FieldController behind it;
// tests record what the controller asked. Main thread only.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "app/field/FieldController.h"

namespace quindle::app {

class FieldPort {
 public:
  virtual ~FieldPort() = default;

  virtual void show(FieldShow args) = 0;
  virtual void hide() = 0;
  virtual void showTip(std::string text) = 0;
  // Whether the tip bubble is up, and taking it down without touching the field.
  [[nodiscard]] virtual bool tipVisible() const = 0;
  virtual void hideTip() = 0;
  // The field is up: shown, or fading in after a show (not hidden, not fading out). A text the field should
  // show anew is shown while it is up, the fade-in included.
  [[nodiscard]] virtual bool fieldShown() const = 0;
  // Where the field stands while it is shown (nullopt: it is not).
  [[nodiscard]] virtual std::optional<Rect> frame() const = 0;
  // Chooses the field's shape ("wide", "square", "tall") and leaves the narrow bar; redraws.
  virtual void setLayout(const std::string& layout) = 0;
  // Draws the last content again, in the shape the preferences now ask for.
  virtual void redraw() = 0;

  // Set once by the controller: a switch in the band was flipped; the field asks for the main window.
  virtual void setOnSwitchChange(std::function<void()> callback) = 0;
  virtual void setOnOpenApp(std::function<void()> callback) = 0;

  // A line that every note shown from now on carries after its own second line: what could not be kept
  // on disk, which must not vanish behind "Eingefügt". nullopt ends it.
  void setWarning(std::optional<std::string> line) { warning_ = std::move(line); }
  [[nodiscard]] const std::optional<std::string>& warning() const { return warning_; }

 protected:
  FieldPort() = default;
  FieldPort(const FieldPort&) = default;
  FieldPort& operator=(const FieldPort&) = default;

  // `args` with the warning added, when it is a note (it hides by itself) and a warning is set; a note
  // that carries one stays up long enough to be read.
  [[nodiscard]] FieldShow withWarning(FieldShow args) const {
    if (!warning_ || !args.autoHideAfter) return args;
    args.subtitle = args.subtitle && !args.subtitle->empty() ? *args.subtitle + " · " + *warning_ : *warning_;
    args.autoHideAfter = std::max(*args.autoHideAfter, kWarningSeconds);
    return args;
  }
  static constexpr double kWarningSeconds = 8.0;

 private:
  std::optional<std::string> warning_;
};

// The application's field.
class FieldControllerPort final : public FieldPort {
 public:
  explicit FieldControllerPort(FieldController& controller) : controller_(controller) {}

  void show(FieldShow args) override { controller_.show(withWarning(std::move(args))); }
  void hide() override { controller_.hide(); }
  void showTip(std::string text) override { controller_.showTip(std::move(text)); }
  [[nodiscard]] bool tipVisible() const override;
  void hideTip() override;
  [[nodiscard]] bool fieldShown() const override { return controller_.up(); }
  [[nodiscard]] std::optional<Rect> frame() const override { return controller_.frame(); }
  void setLayout(const std::string& layout) override { controller_.setLayout(layout); }
  void redraw() override { controller_.redraw(); }
  void setOnSwitchChange(std::function<void()> callback) override { controller_.onSwitchChange = std::move(callback); }
  void setOnOpenApp(std::function<void()> callback) override { controller_.onOpenApp = std::move(callback); }

 private:
  FieldController& controller_;
};

}  // namespace quindle::app
