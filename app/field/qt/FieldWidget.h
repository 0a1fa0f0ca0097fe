// The widget that shows the field (or the tip bubble) of the floating field: it keeps the field's
// description up to date, paints it (FieldPainter.h) and turns the pointer into the description's actions.
// A click runs the button under it, or the field's own click elsewhere; a press moved 3 points or more is
// a drag (onDrag(false) on each movement, onDrag(true) at the release) and no click; a secondary click
// opens the context menu. Glyph buttons light up under the pointer, every element shows its tooltip, and
// a glowing button pulses at most 30 times a second while it is shown. Main thread only.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/field/data/FieldContent.h"
#include "app/field/data/FieldDescription.h"
#include "app/field/qt/FieldPainter.h"
#include "app/field/qt/QtPaintedFont.h"

class QMenu;

namespace quindle::app {

class FieldWidget final : public QWidget {
 public:
  explicit FieldWidget(FieldPrefs prefs, QWidget* parent = nullptr);
  ~FieldWidget() override;

  void setField(FieldContent view, std::optional<int> remaining);
  void setRemaining(std::optional<int> remaining);
  void setTip(const std::string& text);

  // Without a compositor the field's material is painted solid (its corners are cut by the window shape).
  void setOpaqueMaterial(bool opaque);
  // The appearance to paint in; by default the palette's, following the system.
  void setAppearance(std::optional<Appearance> appearance);

  // The field it shows; none while it shows the tip.
  [[nodiscard]] const std::optional<FieldContent>& view() const { return view_; }
  // The description as last built (rebuilt on every change and every paint).
  [[nodiscard]] const FieldDescription& description() const { return description_; }
  [[nodiscard]] const std::string& hovered() const { return hovered_; }
  [[nodiscard]] double glowPhase() const { return glow_; }
  [[nodiscard]] bool pulsing() const { return pulse_.isActive(); }
  // The field without its glowing button as last drawn (a new count redraws only what changed in it).
  [[nodiscard]] const QImage& picture() const { return still_; }
  // The menu of the last secondary click, while it is open (tests close it).
  [[nodiscard]] QMenu* openMenu() const { return menu_; }
  // Sets how the menu opens: by default it pops up at the pointer; tests look at it instead.
  std::function<void(QMenu&, QPoint global)> showMenu;

  [[nodiscard]] QSize sizeHint() const override;

  // The pulse of the glowing button at `seconds` after it appeared: 0 to 1 over 0.9 s with an ease in and
  // out, then back, for ever.
  [[nodiscard]] static double glowAt(double seconds);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // Describes the field anew; `partial`: only what looks different is drawn again.
  void rebuild(bool partial = false);
  void updatePulse();
  void setHovered(const std::string& id);
  // The part of the widget the glowing button's pulse touches; empty without one.
  [[nodiscard]] QRect glowArea() const;
  void openContextMenu(QPoint global);
  [[nodiscard]] Point fieldPoint(QPointF local) const;
  [[nodiscard]] FieldPaintState paintState() const;

  FieldPrefs prefs_;
  std::optional<FieldContent> view_;
  std::optional<std::string> tip_;
  std::optional<int> remaining_;
  QtTextMeasurer measurer_;
  FieldDescription description_;
  std::optional<Appearance> appearance_;
  bool opaqueMaterial_ = false;

  std::string hovered_;
  std::optional<QPointF> pressAt_;  // global position of the left button's press
  bool dragging_ = false;
  QMenu* menu_ = nullptr;

  QTimer pulse_;
  QElapsedTimer pulseClock_;
  double glow_ = 0;

  // The pulse redraws only the button, from pictures: the field without it as last drawn, and the button
  // at evenly spaced phases of its swing, each made the first time it is needed and kept while the button
  // stays the same.
  static constexpr int kGlowFrames = 16;
  void renderStill(QRect area);
  const QImage& glowFrame(int index);
  QImage still_;
  FieldShellCache shell_;  // the glass and border of still_, kept while the field keeps its size and colours
  QRect stillDirty_;       // the part of still_ to draw again before it is shown
  std::vector<QImage> glowFrames_;
  std::string glowKey_;
};

// The system's appearance as Qt's palette shows it: dark when the window colour is dark.
[[nodiscard]] Appearance systemAppearance();

}  // namespace quindle::app
