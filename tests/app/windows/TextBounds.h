// Where a widget draws its texts: the widget painted alone into a paint device that draws nothing and keeps
// the rectangle of each text run it is asked to draw, in the widget's coordinates. A contrast test measures
// a text within these bounds, so neither the widget's frame nor its fill outside the words can stand in for
// ink the text does not have. Main thread only.
#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QRectF>
#include <QTextItem>
#include <QTransform>
#include <QWidget>

#include <vector>

namespace quindle::app::testing_contrast {

// Keeps the rectangles of the text runs and ignores every other drawing; all features claimed, so that
// QPainter hands it the text runs as they are and emulates nothing.
class TextRunEngine final : public QPaintEngine {
 public:
  TextRunEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState&) override {}
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
  void drawPath(const QPainterPath&) override {}
  void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
  void drawTextItem(const QPointF& at, const QTextItem& item) override {
    const QRectF run(at.x(), at.y() - item.ascent(), item.width(), item.ascent() + item.descent());
    if (!run.isEmpty()) runs.push_back(painter()->combinedTransform().mapRect(run));
  }
  [[nodiscard]] Type type() const override { return QPaintEngine::User; }

  std::vector<QRectF> runs;
};

class TextRunDevice final : public QPaintDevice {
 public:
  explicit TextRunDevice(QSize size) : size_(size) {}
  ~TextRunDevice() override = default;

  [[nodiscard]] QPaintEngine* paintEngine() const override { return &engine_; }
  [[nodiscard]] const std::vector<QRectF>& runs() const { return engine_.runs; }

 protected:
  [[nodiscard]] int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth:
        return size_.width();
      case PdmHeight:
        return size_.height();
      case PdmWidthMM:
        return size_.width() * 254 / 960;
      case PdmHeightMM:
        return size_.height() * 254 / 960;
      case PdmNumColors:
        return 1 << 24;
      case PdmDepth:
        return 32;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
      default:
        return 0;
    }
  }

 private:
  QSize size_;
  mutable TextRunEngine engine_;
};

// The part of `widget` (in its own coordinates) where it draws its texts: the union of its text runs
// within its rectangle. Empty when it draws no text, or none inside itself. Its children are not painted.
inline QRect drawnTextBounds(QWidget& widget) {
  TextRunDevice device(widget.size());
  widget.render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
  QRectF bounds;
  for (const QRectF& run : device.runs()) bounds |= run & QRectF(widget.rect());
  return bounds.toAlignedRect() & widget.rect();
}

}  // namespace quindle::app::testing_contrast
