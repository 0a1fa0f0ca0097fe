// The painted parts of the dictation panels: the round microphone button of the ready panel, the rings
// of the recording panel that swell with the level, and the turning wheel of the converting panel.
// Colours resolve when they are painted, for the window's appearance. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

namespace quindle::app {

// Two circles (96 in the soft accent, 70 in the accent) and the microphone in white.
class MicCircleButton final : public QAbstractButton {
 public:
  explicit MicCircleButton(QWidget* parent = nullptr);
  [[nodiscard]] QSize sizeHint() const override { return {96, 96}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The level display, 112 high: rings of 110 and 82 scaled by 1 + 0.6 and 1 + 0.35 times the level, a
// circle of 62 and the waveform symbol, on the window's paper. A new level eases out over 0.12 s; each frame
// repaints only the square of this widget that the outer ring covers.
class LevelRings final : public QWidget {
 public:
  explicit LevelRings(double level, QWidget* parent = nullptr);
  void setLevel(double level);
  [[nodiscard]] double level() const { return target_; }
  [[nodiscard]] double shownLevel() const { return shown_; }
  [[nodiscard]] QSize sizeHint() const override;

  // The rings' diameters at a level: {outer, middle, inner}.
  struct Diameters {
    double outer, middle, inner;
  };
  [[nodiscard]] static Diameters diameters(double level);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  [[nodiscard]] QRect ringBounds(double level) const;

  double target_;
  double shown_;
  QVariantAnimation ease_;
};

// An indeterminate circular progress indicator in the accent colour.
class SpinnerWheel final : public QWidget {
 public:
  explicit SpinnerWheel(QWidget* parent = nullptr);
  [[nodiscard]] QSize sizeHint() const override { return {32, 32}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer turn_;
  int step_ = 0;
};

}  // namespace quindle::app
