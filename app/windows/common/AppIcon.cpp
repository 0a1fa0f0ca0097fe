#include "app/windows/common/AppIcon.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <map>
#include <memory>

#include "app/theme/Symbols.h"

namespace quindle::app {
namespace {

// The installed icon's face runs from this blue at its top to the darker one at its bottom.
const QLatin1String kFaceTop("#3b6fd8");
const QLatin1String kFaceBottom("#2448a3");

QByteArray installedDrawing() {
  QFile file(QStringLiteral(":/quindle/com.tarnwick.dictation.svg"));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The drawing with its face in `accent`, keeping the installed icon's fall from top to bottom.
QSvgRenderer* drawingIn(const QColor& accent) {
  static const QByteArray drawing = installedDrawing();
  static std::map<QRgb, std::unique_ptr<QSvgRenderer>> made;
  const QRgb key = accent.rgb();
  auto& renderer = made[key];
  if (!renderer) {
    QString text = QString::fromUtf8(drawing);
    text.replace(kFaceTop, accent.name(), Qt::CaseInsensitive);
    text.replace(kFaceBottom, accent.darker(140).name(), Qt::CaseInsensitive);
    renderer = std::make_unique<QSvgRenderer>(text.toUtf8());
    renderer->setAspectRatioMode(Qt::KeepAspectRatio);
  }
  return renderer.get();
}

}  // namespace

void paintAppIcon(QPainter& painter, const QRectF& box, const QColor& accent) {
  QSvgRenderer* drawing = drawingIn(accent);
  if (drawing->isValid()) {
    drawing->render(&painter, box);
    return;
  }
  // The installed icon's square: 8 of 128 inside its box, corners of 26.
  const double unit = box.width() / 128;
  const QRectF face = box.adjusted(8 * unit, 8 * unit, -8 * unit, -8 * unit);
  painter.save();
  painter.setPen(Qt::NoPen);
  painter.setBrush(accent);
  painter.drawRoundedRect(face, 26 * unit, 26 * unit);
  drawSymbol(painter, "audio-input-microphone",
             face.adjusted(face.width() / 4, face.height() / 4, -face.width() / 4, -face.height() / 4), Qt::white,
             PaintedFontWeight::semibold);
  painter.restore();
}

}  // namespace quindle::app
