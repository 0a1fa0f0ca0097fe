/*
 * Shows one tour step as a frameless window whose arrow points at a widget of the main window. The
 * constructor builds the fixed content for its index, and placeUnder() then sets position and
 * arrow, on which the outline, the mask and the painting depend. The buttons just call the Tour,
 * which decides what follows. While the bubble is up, an event filter on the application makes it
 * follow its parent's window, close on a press outside it and take Return meant for that window;
 * hideEvent() reports the closing through `onClosed`.
 */
#include "app/windows/tour/TourBubble.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

#include "app/field/qt/QtFloatingPanel.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/main/ThemedLabel.h"
#include "app/windows/tour/Tour.h"
#include "core/L10n.h"
#include "core/LS.h"
#include "platform/desktop/x11/PanelHints.h"

namespace quindle::app {

namespace {

constexpr int kBubbleMargin = 16;
constexpr double kCorner = 10;

QString tourText(const core::LS& text) { return QString::fromStdString(core::T(text)); }

QColor tourBubbleColor(const DynamicColor& color, Appearance appearance) {
  const Rgba c = color.resolve(appearance);
  return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

// "Überspringen": the text alone, 12.5 pt in the muted colour.
class PlainButton final : public QAbstractButton {
 public:
  PlainButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setFont(windowFont(12.5));
    setCursor(Qt::PointingHandCursor);
  }
  [[nodiscard]] QSize sizeHint() const override {
    const QFontMetrics m(font());
    // The slack leaves 2 on either side of the text and 3 above and below it, as the text is
    // painted centred.
    return {m.horizontalAdvance(text()) + 4, m.height() + 6};
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter p(this);
    QColor c = tourBubbleColor(Theme::muted(), appearanceOf(*this));
    // A pressed button fades to 60 % of the colour's own alpha; with no frame or fill, this is its
    // sign of being held down.
    if (isDown()) c.setAlphaF(c.alphaF() * 0.6f);
    p.setPen(c);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
  }
};

}  // namespace

// `index` must be a valid step, as at() throws otherwise, and `tour` must outlive the bubble,
// whose buttons call it.
TourBubble::TourBubble(Tour& tour, int index, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus), tour_(tour), index_(index) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const auto* wm = floatingPanelWindowManager();
  // An X11 window manager handle together with a non-empty WAYLAND_DISPLAY means X11 windows
  // inside a Wayland session. There the bubble bypasses the window manager, and eventFilter()
  // takes over keeping it with its window.
  unmanaged_ = wm != nullptr && wayland != nullptr && *wayland != '\0';
  if (unmanaged_) setWindowFlags(windowFlags() | Qt::X11BypassWindowManagerHint);
  // Without a compositor on plain X11, transparent pixels cannot show what lies behind; in that
  // case the flag stays false and reshape() cuts the window to its outline instead.
  translucent_ = wm == nullptr || unmanaged_ || platform::desktop::x11::compositorRunning(*wm);
  setAttribute(Qt::WA_TranslucentBackground, translucent_);
  setFixedWidth(kWidth);
  const int count = Tour::count();
  const Tour::Step& step = Tour::steps().at(static_cast<std::size_t>(index));
  // What a window list or a screen reader names the bubble by.
  setWindowTitle(QString::fromStdString(step.title));

  auto* column = new QVBoxLayout(this);
  // The arrow's height is added at the top because the arrow is part of the window: the content
  // starts 16 below the body's edge, not below the tip.
  column->setContentsMargins(kBubbleMargin, kBubbleMargin + kArrowHeight, kBubbleMargin, kBubbleMargin);
  column->setSpacing(8);
  column->setSizeConstraint(QLayout::SetFixedSize);

  counter_ = new ThemedLabel({.size = 11, .weight = QFont::DemiBold, .color = Theme::muted()}, this);
  // Indexes count from 0 and the reader from 1: index 0 of 11 steps reads "1 von 11".
  counter_->setText(tourText(core::LS("Einführung · %1 von %2", index + 1, count)));
  title_ = new ThemedLabel({.size = 19, .weight = QFont::DemiBold, .design = FontDesign::serif, .color = Theme::ink()},
                           this);
  title_->setText(QString::fromStdString(step.title));
  auto* text = new ThemedLabel({.size = 13.5, .color = Theme::ink(), .wrap = true}, this);
  text->setText(QString::fromStdString(step.text));
  // As high as the wrapped text needs at its width: a fixed-size layout would take its one-line height.
  text->setFixedWidth(kWidth - 2 * kBubbleMargin);
  text->setFixedHeight(text->heightForWidth(kWidth - 2 * kBubbleMargin));
  column->addWidget(counter_);
  column->addWidget(title_);
  column->addWidget(text);

  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  // The first step has no back button and the last no skip button. `next_` is made for each step,
  // so the Return handling can use it unchecked.
  if (index < count - 1) {
    skip_ = new PlainButton(tourText("Überspringen"), this);
    connect(skip_, &QAbstractButton::clicked, this, [this] { tour_.skip(); });
    row->addWidget(skip_, 0, Qt::AlignVCenter);
  }
  row->addStretch(1);
  if (index > 0) {
    back_ = new PaperButton(tourText("Zurück"), this);
    connect(back_, &QAbstractButton::clicked, this, [this] { tour_.back(); });
    row->addWidget(back_, 0, Qt::AlignVCenter);
  }
  next_ = new DorvButton(index < count - 1 ? tourText("Weiter") : tourText("Fertig"), Theme::dorv(), this);
  connect(next_, &QAbstractButton::clicked, this, [this] { tour_.next(); });
  row->addWidget(next_, 0, Qt::AlignVCenter);
  column->addSpacing(4);
  column->addLayout(row);
}

QString TourBubble::counterText() const { return counter_->text(); }
QString TourBubble::titleText() const { return title_->text(); }

// Call it after construction and again whenever the anchor moves. adjustSize() comes first, since
// the centring needs the final width.
void TourBubble::placeUnder(const QWidget& anchor) {
  adjustSize();
  const QPoint tip = anchor.mapToGlobal(QPoint(anchor.width() / 2, anchor.height()));
  int left = tip.x() - width() / 2;
  // Kept on the anchor's screen where one holds it (an anchor off every screen is left as it is).
  if (const QScreen* screen = anchor.screen()) {
    const QRect free = screen->availableGeometry();
    // QRect::right() is the last pixel inside, hence the + 1. For a bubble 300 wide on a screen
    // from 0 to 999 with the tip at 950, left goes from 800 down to 700. The inner max keeps the
    // upper bound from falling below the lower one, which std::clamp requires, when the screen is
    // narrower than the bubble.
    if (free.contains(tip)) left = std::clamp(left, free.left(), std::max(free.left(), free.right() + 1 - width()));
  }
  const int corner = static_cast<int>(kCorner) + kArrowHalfWidth;
  // Measured from the bubble's shifted left edge, so the arrow still points at the anchor: 950 -
  // 700 = 250 in the example above. The limits keep its base clear of the rounded corners.
  arrowX_ = std::clamp(tip.x() - left, corner, width() - corner);
  anchor_ = &anchor;
  move(left, tip.y());
  // Moving alone brings no resize event, yet the arrow may have shifted within the same size, so
  // mask and painting are renewed here.
  reshape();
  update();
}

void TourBubble::reshape() {
  if (translucent_) return;
  setMask(QRegion(outline().toFillPolygon().toPolygon()));
}

QPainterPath TourBubble::outline() const {
  // The half pixel on each side keeps the 1 wide border inside the window.
  const QRectF body(0.5, kArrowHeight + 0.5, width() - 1.0, height() - kArrowHeight - 1.0);
  QPainterPath path;
  path.addRoundedRect(body, kCorner, kCorner);
  QPainterPath arrow;
  // The arrow's base lies half a pixel below the body's top edge, so the two shapes overlap and
  // united() yields one outline without a line across the arrow.
  arrow.moveTo(arrowX_ - kArrowHalfWidth, kArrowHeight + 1.0);
  arrow.lineTo(arrowX_, 0.5);
  arrow.lineTo(arrowX_ + kArrowHalfWidth, kArrowHeight + 1.0);
  arrow.closeSubpath();
  return path.united(arrow);
}

void TourBubble::resizeEvent(QResizeEvent* /*event*/) { reshape(); }

void TourBubble::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Appearance appearance = appearanceOf(*this);
  p.setPen(QPen(tourBubbleColor(Theme::line(), appearance), 1));
  p.setBrush(tourBubbleColor(Theme::card(), appearance));
  p.drawPath(outline());
}

// Serves keys that reach the bubble itself; eventFilter() handles Return in the parent's window
// and leaves the bubble's own events alone, so one press moves one step.
void TourBubble::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    next_->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TourBubble::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Also runs when a tucked bubble returns with its filter still in place; Qt then moves the
  // filter to the front rather than adding a second.
  qApp->installEventFilter(this);
}

void TourBubble::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Put away while its window is not the active one: it still listens for that window's return.
  if (tucked_) return;
  qApp->removeEventFilter(this);
  if (onClosed) onClosed();
}

bool TourBubble::eventFilter(QObject* watched, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(watched);
  // Events for objects that are not widgets are of no interest, and a press on the bubble's own
  // buttons must not count as a press outside it.
  if (widget == nullptr || widget->window() == this) return false;
  if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && parentWidget() != nullptr &&
      widget == parentWidget()->window()) {
    // After the window's own layout has followed the change.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (anchor_ != nullptr) placeUnder(*anchor_);
        },
        Qt::QueuedConnection);
    return false;
  }
  // No window manager keeps an unmanaged bubble with its window: it goes while another application is in
  // front of that window, and comes back with it.
  if (unmanaged_ && parentWidget() != nullptr && widget == parentWidget()->window()) {
    if (event->type() == QEvent::WindowDeactivate && isVisible()) {
      // Must be set before hide(): hideEvent() reads it to keep the filter and to leave `onClosed`
      // uncalled, so the tour does not take this for a dismissal.
      tucked_ = true;
      hide();
      return false;
    }
    if (event->type() == QEvent::WindowActivate && tucked_) {
      tucked_ = false;
      // Placed before it is shown, so it does not flash up at an old position.
      if (anchor_ != nullptr) placeUnder(*anchor_);
      show();
      return false;
    }
  }
  if (event->type() == QEvent::MouseButtonPress) {
    // Closed after the click has been handled: the click still does what it was meant for.
    QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
    return false;
  }
  if (event->type() == QEvent::KeyPress && parentWidget() != nullptr && widget->window() == parentWidget()->window()) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      next_->click();
      // Swallowed, so Return does not also press a button or enter a line in the window below.
      return true;
    }
  }
  return false;
}

}  // namespace quindle::app
