/*
 * Builds one row of the pages list as a painted card with the badge and texts above a line of
 * buttons. The constructor wires it all: opening and revealing go straight to the desktop,
 * downloading and deleting go through the model. The handlers keep copies of the page or its path
 * but only references to model and desktop, so both must still exist whenever a click arrives.
 * Colours are resolved in the paint events, not stored.
 */
#include "app/windows/pages/PageRow.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <functional>
#include <utility>

#include "app/field/qt/QtPaintedFont.h"
#include "app/theme/AccessibleParts.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "app/windows/common/AreaFont.h"
#include "app/windows/common/ClampedLabel.h"
#include "app/windows/common/RowButton.h"
#include "core/L10n.h"
#include "platform/foundation/dates/SkeletonDate.h"

namespace quindle::app {
namespace {

using core::LS;
using core::T;

QColor pageRowColor(const QWidget* w, const DynamicColor& c) {
  const Rgba r = c.resolve(controlAppearance(w));
  return QColor::fromRgbF(float(r.red), float(r.green), float(r.blue), float(r.alpha));
}

// The badge: the kind's symbol on a pale accent circle, 26 × 26.
class PageBadge final : public QWidget {
 public:
  PageBadge(bool dictation, QWidget* parent) : QWidget(parent), dictation_(dictation) {
    markDecoration(this);
    setFixedSize(26, 26);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(pageRowColor(this, Theme::dorvSoft()));
    p.drawEllipse(QRectF(rect()));
    // The symbol's box is centred in the circle: 6 + 14 + 6 = 26.
    drawSymbol(p, dictation_ ? "audio-input-microphone" : "system-users", QRectF(6, 6, 14, 14),
               pageRowColor(this, Theme::dorv()), PaintedFontWeight::semibold);
  }

 private:
  bool dictation_;
};

// The top part: empty space included, a double click opens the page; a single click does nothing.
class TopPart final : public QWidget {
 public:
  TopPart(std::function<void()> open, QWidget* parent) : QWidget(parent), open_(std::move(open)) {}

 protected:
  // A double click on the badge arrives here too: the badge handles no mouse events, so Qt passes
  // them on to this parent.
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) open_();
  }

 private:
  std::function<void()> open_;
};

}  // namespace

// The empty check comes before the kind, so a dictation without a snippet shows its date instead
// of a blank line.
QString PageRow::subline(const PagesModel::Page& page) {
  const QString date = qstr(platform::dates::formatSkeleton(page.date, "dMMMMyHm", core::L10n::current()));
  if (page.snippet.empty()) return date;
  if (page.isDictation) return qstr(page.snippet);
  return date + QStringLiteral(" · ") + qstr(page.snippet);
}

PageRow::PageRow(PagesModel::Page page, PagesModel& model, PageDesktop& desktop, QWidget* parent)
    : QWidget(parent), page_(std::move(page)) {
  // Of the 96, the margins take 10 + 10 and the gap 8, which leaves 68 for the top part and the
  // buttons.
  setFixedHeight(kHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 10, 12, 10);
  column->setSpacing(8);

  const std::filesystem::path url = page_.url;
  const auto open = [&desktop, url] { desktop.openFile(url); };
  top_ = new TopPart(open, this);
  auto* top = new QHBoxLayout(top_);
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(10);
  top->addWidget(new PageBadge(page_.isDictation, top_), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  texts->addWidget(new ClampedLabel(qstr(page_.title), areaFont(13, QFont::DemiBold), Theme::ink(), 1, top_));
  texts->addWidget(new ClampedLabel(subline(page_), areaFont(11.5), Theme::muted(), 1, top_));
  top->addLayout(texts, 1);
  column->addWidget(top_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  // Buttons appear in the order of these calls and share the width by equal stretch. The row is
  // the connection's context object, so the action is disconnected when the row is destroyed.
  const auto add = [&](const QString& title, std::string icon, DynamicColor tint, std::function<void()> action) {
    auto* button = new RowButton(title, std::move(icon), std::move(tint), this);
    QObject::connect(button, &QAbstractButton::clicked, this, std::move(action));
    buttons->addWidget(button, 1);
  };
  add(qstr(T(LS("Öffnen"))), "web-browser", Theme::ink(), open);
  add(qstr(T(LS("Herunterladen"))), "go-down-circle", Theme::ink(), [&model, p = page_] { model.download(p); });
  add(qstr(core::T(LS("Im Dateimanager"))), "folder", Theme::ink(), [&desktop, url] { desktop.reveal(url); });
  add(qstr(T(LS("Löschen"))), "trash", Theme::rec(), [&model, p = page_] {
    model.deletePage(p);
    // A page someone else removed meanwhile cannot go to the Trash; the list then shows what is there.
    std::error_code ec;
    // The overload with an error code reports a failed check without throwing out of the click
    // handler. A file that is still there leaves the list as it is.
    if (!std::filesystem::exists(p.url, ec)) model.reload();
  });
  column->addLayout(buttons);
}

void PageRow::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The path runs through the middle of the 1 wide pen; without the half pixel inset the border's
  // outer half would be cut off at the widget's edge. The radius 11.5 thus gives an outer corner
  // of 12.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
  p.setBrush(pageRowColor(this, Theme::card()));
  p.setPen(QPen(pageRowColor(this, Theme::line()), 1));
  p.drawPath(shape);
}

}  // namespace quindle::app
