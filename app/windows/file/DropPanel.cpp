#include "app/windows/file/DropPanel.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "app/theme/AccessibleParts.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "app/windows/common/AppIcon.h"
#include "app/windows/file/SymbolMark.h"
#include "app/windows/file/WindowText.h"
#include "core/L10n.h"

namespace quindle::app {
namespace {

QString dropText(const char* key) { return QString::fromStdString(core::T(core::LS(key))); }

// The application's icon at 64 × 64 in the accent, with the accent's shadow under it.
class AppMark final : public QWidget {
 public:
  explicit AppMark(QWidget* parent) : QWidget(parent) {
    markDecoration(this);
    setObjectName(QStringLiteral("appIcon"));
    setFixedSize(84, 84);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF icon(10, 6, 64, 64);
    // The icon's square lies 4 inside its box (8 of its 128) with corners of 13 (26 of 128).
    const QRectF face = icon.adjusted(4, 4, -4, -4);
    // A soft shadow 4 down: rings of falling opacity out to a radius of 10.
    for (int r = 10; r > 0; r -= 2) {
      p.setPen(Qt::NoPen);
      p.setBrush(themeColor(this, Theme::dorv(), 0.25 * (1.0 - r / 11.0) / 3));
      p.drawRoundedRect(face.translated(0, 4).adjusted(-r, -r, r, r), 13 + r, 13 + r);
    }
    paintAppIcon(p, icon, themeColor(this, Theme::dorv()));
  }
};

}  // namespace

DropZone::DropZone(Dropped dropped, QWidget* parent) : QWidget(parent), dropped_(std::move(dropped)) {
  setAcceptDrops(true);
  auto* column = new QVBoxLayout(this);
  column->setSpacing(10);
  column->setContentsMargins(20, 30, 20, 30);
  column->addWidget(new AppMark(this), 0, Qt::AlignHCenter);
  column->addWidget(new WindowText(dropText("Ziehe deine Audiodatei hierher, der Rest passiert auf deinem Computer."),
                                   {19, PaintedFontWeight::semibold, PaintedFontDesign::serif}, Theme::ink(), this,
                                   Qt::AlignHCenter));
  column->addWidget(new WindowText(dropText("m4a, mp3, wav oder Video · auch 2 Stunden · nichts verlässt den Computer"),
                                   {12}, Theme::muted(), this, Qt::AlignHCenter));
}

void DropZone::setHovering(bool hovering) {
  if (hovering == hovering_) return;
  hovering_ = hovering;
  update();
}

void DropZone::dragEnterEvent(QDragEnterEvent* event) {
  // Only URLs are taken; what they name is checked on the drop, where a refusal can say why.
  if (!event->mimeData()->hasUrls()) return;
  event->acceptProposedAction();
  setHovering(true);
}

void DropZone::dragLeaveEvent(QDragLeaveEvent*) { setHovering(false); }

void DropZone::dropEvent(QDropEvent* event) {
  setHovering(false);
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty()) return;
  event->acceptProposedAction();
  // The drag source is told at once; the file is looked at after the drop has ended.
  QTimer::singleShot(0, this, [this, urls] { dropped_(urls); });
}

void DropZone::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  QPainterPath shape;
  shape.addRoundedRect(r, 16, 16);
  p.fillPath(shape, themeColor(this, hovering_ ? Theme::dorvSoft() : Theme::card()));
  QPen dashed(themeColor(this, hovering_ ? Theme::dorv() : Theme::line()), 2);
  // Dash lengths are in pen widths: 7 on and 5 off at 2 pt are 3.5 and 2.5.
  dashed.setDashPattern({3.5, 2.5});
  p.setPen(dashed);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 15, 15);
}

DropPanel::DropPanel(Actions actions, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(14);
  column->setContentsMargins(0, 0, 0, 0);
  zone_ = new DropZone(std::move(actions.dropped), this);
  column->addWidget(zone_);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(10);
  buttons->addStretch(1);
  choose_ = new DorvButton(dropText("Datei wählen …"), Theme::dorv(), zone_);
  choose_->setFixedWidth(180);
  meeting_ = new PaperButton(dropText("Meeting aufnehmen"), zone_);
  meeting_->setSymbol("system-users-speaking");
  meeting_->setFixedWidth(200);
  meeting_->setToolTip(
      dropText("Nimmt dein Mikrofon und den Ton des Computers (Google Meet, Zoom, Teams) auf, auch 2 Stunden; "
               "danach wird es hier umgewandelt"));
  buttons->addWidget(choose_);
  buttons->addWidget(meeting_);
  buttons->addStretch(1);
  auto* zoneColumn = static_cast<QVBoxLayout*>(zone_->layout());
  zoneColumn->addSpacing(4);
  zoneColumn->addLayout(buttons);
  connect(choose_, &QAbstractButton::clicked, this, [chooseFile = std::move(actions.chooseFile)] { chooseFile(); });
  connect(meeting_, &QAbstractButton::clicked, this,
          [startMeeting = std::move(actions.startMeeting)] { startMeeting(); });

  column->addWidget(new WindowText(dropText("Die fertigen Seiten findest du oben unter «Seiten»."), {11},
                                   Theme::muted(), this, Qt::AlignHCenter));
  column->addStretch(1);
}

}  // namespace quindle::app
