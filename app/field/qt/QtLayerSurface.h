// A floating panel's widget shown on a layer surface (wlr-layer-shell) instead of a window of its own:
// where Qt runs on its Wayland platform (no X display), a frameless window would be an ordinary toplevel
// that the compositor hands the keyboard. The widget stays a hidden Qt window (shown off screen): every
// paint Qt asks of it is drawn into a picture and presented on the surface, and the pointer over the
// surface reaches the widget as Qt mouse events. Tooltips, which would need a window of their own, are not
// shown there.
//
// Thread rules: the main thread.
#pragma once

#include <QObject>
#include <QRect>
#include <QRegion>
#include <QSocketNotifier>

#include <memory>
#include <string>

#include "platform/desktop/wayland/LayerShell.h"

class QWidget;

namespace quindle::app {

class QtLayerSurface final : public QObject {
 public:
  // The process's layer shell, opened at the first call when Qt runs on its Wayland platform, or on
  // XWayland under sway; nullptr elsewhere, or when the compositor offers none (problem() then says why).
  [[nodiscard]] static platform::desktop::wayland::LayerShell* shell();
  [[nodiscard]] static const std::string& problem();

  // Where a panel takes a layer surface: only where Qt runs on its Wayland platform, or on XWayland under
  // sway as well. XWayland does not hand an X window's input shape on to the compositor, so a panel drawn
  // with transparent corners as an X window takes the clicks beside them from the native windows beneath.
  enum class Where { waylandPlatform, xwaylandToo };

  // Takes over showing `widget` (which must outlive it) on a surface of the shell named `nameSpace`;
  // nullptr without a shell, or on XWayland unless `where` asks for it.
  [[nodiscard]] static std::unique_ptr<QtLayerSurface> attach(QWidget& widget, std::string nameSpace,
                                                              Where where = Where::waylandPlatform);
  // Whether this process's panels on XWayland are layer surfaces (sway, with its layer shell).
  [[nodiscard]] static bool onXWayland();
  ~QtLayerSurface() override;
  QtLayerSurface(const QtLayerSurface&) = delete;
  QtLayerSurface& operator=(const QtLayerSurface&) = delete;

  // Shows the widget as it is now drawn, at its geometry (Qt screen coordinates), or hides it.
  void show();
  void hide();
  [[nodiscard]] bool shown() const { return shown_; }
  // The widget moved or changed size: the surface follows.
  void geometryChanged();
  // The part of the widget that takes the pointer (widget coordinates); an empty region lets every click
  // through. By default the whole widget.
  void setInputRegion(const QRegion& region);
  // Draws the widget anew (its opacity changed, or it must be drawn whole).
  void redraw();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QtLayerSurface(QWidget& widget, std::unique_ptr<platform::desktop::wayland::LayerSurface> surface);
  void scheduleRender();
  void render();
  void pointer(const platform::desktop::wayland::SurfacePointer& event);
  [[nodiscard]] QPoint outputOffset() const;

  QWidget& widget_;
  std::unique_ptr<platform::desktop::wayland::LayerSurface> surface_;
  bool shown_ = false;
  bool rendering_ = false;
  bool renderQueued_ = false;
  bool wholeInput_ = true;
  QRegion input_;
  Qt::MouseButtons buttons_;
};

}  // namespace quindle::app
