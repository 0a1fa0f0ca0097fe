/*
 * Draws the microphone into a system tray icon and writes the running recording time into its
 * tooltip. make() gives an item only if a tray is there, and render() may then be called as often
 * as the time changes, since the icon is redrawn only when the recording state flips.
 */
#include "app/QtStatusItem.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cmath>

#include "app/HUD/HUDSymbols.h"

namespace quindle::app {

namespace {

QIcon microphone(bool recording) {
  QIcon icon;
  // One pixmap per common tray size lets Qt choose a close match instead of scaling a single one.
  for (int size : {16, 22, 24, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = recording ? QColor(0xe0, 0x3b, 0x2f) : QColor(0xd8, 0xd8, 0xd8);
    drawHUDSymbol(painter, "mic.fill", QRectF(size * 0.1, size * 0.1, size * 0.8, size * 0.8), color,
                  HUDFontWeight::semibold);
    // The painter must let go of the pixmap before it is copied into the icon.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

std::unique_ptr<QtStatusItem> QtStatusItem::make() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
  return std::unique_ptr<QtStatusItem>(new QtStatusItem());
}

QtStatusItem::QtStatusItem() : tray_(std::make_unique<QSystemTrayIcon>()) {
  tray_->setIcon(microphone(false));
  tray_->setToolTip("Quindle");
  tray_->show();
}

QtStatusItem::~QtStatusItem() = default;

void QtStatusItem::render(bool recording, double elapsed) {
  if (recording != recording_) {
    recording_ = recording;
    tray_->setIcon(microphone(recording));
  }
  if (!recording) {
    tray_->setToolTip("Quindle");
    return;
  }
  // Cuts to whole seconds: 75.9 becomes 75 and shows as 1:15. Minutes do not roll over into hours,
  // so 3605 shows as 60:05.
  const int whole = static_cast<int>(std::floor(elapsed));
  tray_->setToolTip(QString("Quindle %1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QChar('0')));
}

}  // namespace quindle::app
