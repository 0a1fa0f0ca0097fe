// app/field/qt/: the floating field on Qt — its painter, fonts, widget and floating panels. Uses base/,
// theme/ and data/.
//
// The floating field's panels on Qt: frameless, always-on-top tool windows that never take the focus
// (Qt::WindowDoesNotAcceptFocus, shown without activating, a notification window type, no input hint) and
// stand on every workspace. The field panel hosts a FieldWidget that acts on the first click; only what
// it draws takes clicks (on X11 its window's input shape is the rounded outline, set anew at every size, so
// that clicks beside the corners, and nothing of its buttons, meet the window below). The tip panel lets
// every click through to the window below. Fades animate the window opacity. Under a compositor the rounded
// corners are translucent; without one the window is shaped to the field's outline and its material
// painted solid. Without an X display the panels are layer surfaces (QtLayerSurface.h) where the
// compositor offers them. Screen coordinates are converted here from the bottom-left points of
// FieldGeometry.h to Qt's top-left ones. Main thread only.
#pragma once

#include <QPointer>
#include <QRegion>
#include <QVariantAnimation>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/field/data/FieldPanel.h"
#include "app/field/qt/FieldWidget.h"
#include "app/field/qt/QtLayerSurface.h"

namespace quindle::app {

class QtFieldPanel final : public FieldPanel {
 public:
  QtFieldPanel(Kind kind, FieldPrefs prefs);
  ~QtFieldPanel() override;
  QtFieldPanel(const QtFieldPanel&) = delete;
  QtFieldPanel& operator=(const QtFieldPanel&) = delete;

  [[nodiscard]] bool isVisible() const override;
  [[nodiscard]] double alpha() const override;
  void setAlpha(double alpha) override;
  [[nodiscard]] Rect frame() const override;
  void setOrigin(Point origin) override;
  void setContentSize(Size size) override;
  void setField(FieldContent view, std::optional<int> remaining) override;
  void setRemaining(std::optional<int> remaining) override;
  void setTip(std::string text) override;
  void raise() override;
  void hide() override;
  void animateAlpha(double to, double seconds, std::function<void()> completion) override;
  void animateOrigin(Point to, double seconds) override;
  void setIgnoresMouseEvents(bool ignores) override;
  [[nodiscard]] bool ignoresMouseEvents() const override { return ignoresMouse_; }
  [[nodiscard]] bool isKey() const override;
  [[nodiscard]] std::optional<FieldScreen> screen() const override;

  // The window, for tests and the self-test.
  [[nodiscard]] FieldWidget& widget() const { return *widget_; }

 private:
  void applyFlags();
  void updateShape();
  [[nodiscard]] QRegion inputRegion() const;
  void updateInputRegion();
  // Whether the input area is ours to keep on the X11 window (the field's), rather than Qt's.
  [[nodiscard]] bool ownsX11InputShape() const;
  void stickEverywhere();

  Kind kind_;
  std::unique_ptr<FieldWidget> widget_;
  std::unique_ptr<QtLayerSurface> layer_;  // where no X display runs and the compositor offers layer shell
  bool ignoresMouse_ = false;
  bool compositor_ = true;
  bool stuck_ = false;
  bool typed_ = false;
  // The input shape last set on the X11 window, and on which window: set again only when either changes.
  unsigned long shapedWindow_ = 0;
  QRegion shapedRegion_;
  std::unique_ptr<QVariantAnimation> fade_;
  std::unique_ptr<QVariantAnimation> slide_;
};

// The screens as the panels see them, the primary one first, in bottom-left screen coordinates; and the
// pointer in the same coordinates.
[[nodiscard]] std::vector<FieldScreen> qtFieldScreens();
[[nodiscard]] Point qtFieldPointer();

// A maker of Qt panels for FieldControllerSeams::makePanel.
[[nodiscard]] std::function<std::unique_ptr<FieldPanel>(FieldPanel::Kind)> qtFieldPanelMaker(FieldPrefs prefs);

}  // namespace quindle::app
