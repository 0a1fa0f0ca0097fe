// The target picker's panel on Qt: a frameless, always-on-top tool window that never takes the focus
// (Qt::WindowDoesNotAcceptFocus, shown without activating, no input hint) and stands on every workspace,
// so that the application the user works in keeps its active window and its keyboard focus; without an X
// display it is a layer surface (QtLayerSurface.h) where the compositor offers them. It paints the
// PickerView's description through a PickerPainter, which keeps the pictures of its parts between frames,
// repaints only the rows a change of hover touches, and hands pointer movements, clicks and the wheel to
// the view. Keys reach the picker through the hold-key listener's
// grabs; a key that arrives at the window itself (the self-test sends one) goes to `onKey` by its place.
//
// Thread rules: the main thread.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#include "app/field/qt/QtLayerSurface.h"
#include "app/field/qt/QtPaintedFont.h"
#include "app/picker/PickerPainter.h"
#include "app/picker/PickerView.h"
#include "app/picker/TargetList.h"

namespace quindle::app {

class PickerWidget final : public QWidget {
 public:
  PickerWidget(TargetList& model, Scheduler& scheduler);
  ~PickerWidget() override;

  // Takes a key code (KeyEvent codes); true when handled.
  std::function<bool(int)> onKey;
  [[nodiscard]] PickerView& view() { return *view_; }
  void setOpaqueMaterial(bool opaque) { opaqueMaterial_ = opaque; }
  // Makes the pictures of the frame to come before the window shows, so that its first frame is a copy.
  void prepare();
  [[nodiscard]] const PickerPainter& painter() const { return painter_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QtTextMeasurer measurer_;
  std::unique_ptr<PickerView> view_;
  PickerPainter painter_;
  bool opaqueMaterial_ = false;
  int wheelRest_ = 0;  // eighths of a degree not yet turned into rows
};

class QtPickerPanel final : public TargetPickerPanel {
 public:
  QtPickerPanel(TargetList& model, Scheduler& scheduler);
  ~QtPickerPanel() override;
  QtPickerPanel(const QtPickerPanel&) = delete;
  QtPickerPanel& operator=(const QtPickerPanel&) = delete;

  [[nodiscard]] bool isVisible() const override;
  [[nodiscard]] Rect frame() const override;
  void setFrame(const Rect& frame) override;
  void redisplay() override;
  void raise() override;
  void hide() override;

  [[nodiscard]] PickerWidget& widget() const { return *widget_; }

 private:
  std::unique_ptr<PickerWidget> widget_;
  std::unique_ptr<QtLayerSurface> layer_;  // where no X display runs and the compositor offers layer shell
  bool stuck_ = false;
};

// A maker of Qt panels for TargetList::Desktop::makePanel.
[[nodiscard]] std::function<std::unique_ptr<TargetPickerPanel>(TargetList&)> qtPickerPanelMaker(Scheduler& scheduler);

}  // namespace quindle::app
