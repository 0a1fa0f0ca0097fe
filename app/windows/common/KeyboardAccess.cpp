#include "app/windows/common/KeyboardAccess.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>

#include <algorithm>
#include <vector>

#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"
#include "app/windows/common/VirtualRowList.h"

namespace quindle::app {
namespace {

QColor keyboardAccessColor(const DynamicColor& color, const QWidget* widget) {
  const Rgba c = color.resolve(controlAppearance(widget));
  return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

// The list of rows `widget` lies in, if any.
VirtualRowList* listHolding(const QWidget* widget) {
  for (QWidget* w = widget->parentWidget(); w != nullptr; w = w->parentWidget()) {
    if (auto* list = dynamic_cast<VirtualRowList*>(w)) return list;
    if (w->isWindow()) break;
  }
  return nullptr;
}

// A control Tab stops at. A scroll area around a form or a column of rows is none: its controls are.
bool takesTab(const QWidget* w) {
  if (qobject_cast<const QScrollArea*>(w) != nullptr && dynamic_cast<const VirtualRowList*>(w) == nullptr) {
    return false;
  }
  return (w->focusPolicy() & Qt::TabFocus) != 0 && w->isEnabled() && w->isVisible() && w->width() > 0 &&
         w->height() > 0;
}

// Where `widget` stands in its window as laid out, before any scrolling: inside a scroll area, its place in
// the area's content, from the area's view. A form scrolled down still reads from its top.
QPoint laidOutPlace(const QWidget* widget) {
  const QWidget* window = widget->window();
  const QWidget* anchor = widget;
  QPoint offset(0, 0);
  for (const QWidget* up = widget->parentWidget(); up != nullptr && up != window; up = up->parentWidget()) {
    const auto* area = qobject_cast<const QScrollArea*>(up);
    const QWidget* content = area != nullptr ? area->widget() : nullptr;
    if (content == nullptr || !(content == anchor || content->isAncestorOf(anchor))) continue;
    offset += anchor->mapTo(content, QPoint(0, 0));
    anchor = area->viewport();
  }
  return offset + anchor->mapTo(window, QPoint(0, 0));
}

// Widgets in lines: sorted by their tops, a widget joins the line when its middle lies within the height of
// every widget of the line and theirs within its own (a tall container makes no line of the widgets beside
// it), and each line reads from left to right.
std::vector<QWidget*> inVisualOrder(std::vector<QWidget*> widgets) {
  struct Placed {
    QWidget* widget;
    QRect rect;
  };
  std::vector<Placed> placed;
  for (QWidget* w : widgets) placed.push_back({w, QRect(laidOutPlace(w), w->size())});
  std::stable_sort(placed.begin(), placed.end(),
                   [](const Placed& a, const Placed& b) { return a.rect.top() < b.rect.top(); });
  const auto within = [](int y, const QRect& r) { return y >= r.top() && y <= r.bottom(); };
  std::vector<std::vector<Placed>> lines;
  for (const Placed& p : placed) {
    const bool joins = !lines.empty() && std::all_of(lines.back().begin(), lines.back().end(), [&](const Placed& m) {
      return within(p.rect.center().y(), m.rect) && within(m.rect.center().y(), p.rect);
    });
    if (!joins) lines.emplace_back();
    lines.back().push_back(p);
  }
  std::vector<QWidget*> out;
  for (auto& line : lines) {
    std::stable_sort(line.begin(), line.end(),
                     [](const Placed& a, const Placed& b) { return a.rect.left() < b.rect.left(); });
    for (const Placed& p : line) out.push_back(p.widget);
  }
  return out;
}

// The keys and the ring, for every widget of the application.
class KeyboardAccess final : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr) return false;
    switch (event->type()) {
      case QEvent::FocusIn: {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        const bool byKeys =
            reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
        if (widget != QApplication::focusWidget()) return false;
        if (byKeys) {
          ringed_ = widget;
          widget->update();
        } else if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
          ringed_.clear();
        }
        return false;
      }
      case QEvent::FocusOut:
        if (widget == ringed_) widget->update();
        return false;
      case QEvent::Paint:
        if (widget != ringed_ || !widget->hasFocus()) return false;
        // The widget paints itself first (its own filters see the paint, as always); the ring goes over it,
        // inside its own rectangle.
        if (!inRing_) {
          inRing_ = true;
          QCoreApplication::sendEvent(widget, event);
          inRing_ = false;
          paintRing(*widget);
          return true;
        }
        return false;
      case QEvent::KeyPress:
        return key(*widget, *static_cast<QKeyEvent*>(event));
      default:
        return false;
    }
  }

 private:
  static void paintRing(QWidget& widget) {
    QPainter p(&widget);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(widget.rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    const double radius = std::min(8.0, std::min(r.width(), r.height()) / 2);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(keyboardAccessColor(Theme::paper(), &widget), 3));
    p.drawRoundedRect(r, radius, radius);
    p.setPen(QPen(keyboardAccessColor(Theme::ink(), &widget), 1.5));
    p.drawRoundedRect(r, radius, radius);
  }

  bool key(QWidget& widget, const QKeyEvent& event) {
    if (widget.window() == nullptr || qobject_cast<QDialog*>(widget.window()) != nullptr) return false;
    if (widget.window()->testAttribute(Qt::WA_ShowWithoutActivating)) return false;
    const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
    if ((event.key() == Qt::Key_Tab && mods == Qt::NoModifier) ||
        (event.key() == Qt::Key_Backtab && (mods == Qt::ShiftModifier || mods == Qt::NoModifier))) {
      if (auto* edit = qobject_cast<QTextEdit*>(&widget); edit != nullptr && !edit->isReadOnly()) return false;
      if (auto* plain = qobject_cast<QPlainTextEdit*>(&widget); plain != nullptr && !plain->isReadOnly()) return false;
      // A list of rows walks its own rows, made as Tab comes to them, and leaves by nextInVisualOrder.
      if (listHolding(&widget) != nullptr) return false;
      QWidget* to = nextInVisualOrder(&widget, event.key() == Qt::Key_Tab);
      if (to == nullptr || to == &widget) return false;
      to->setFocus(event.key() == Qt::Key_Tab ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      for (QWidget* w = to->parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w);
            area != nullptr && area->widget() != nullptr && area->widget()->isAncestorOf(to)) {
          area->ensureWidgetVisible(to, 0, 0);
        }
      }
      return true;
    }
    // Up and Down go from row to row of a list, whichever control of the row has the focus: a button would
    // take them for Tab and Backtab and walk the row instead.
    if ((event.key() == Qt::Key_Up || event.key() == Qt::Key_Down) && mods == Qt::NoModifier &&
        qobject_cast<QAbstractButton*>(&widget) != nullptr) {
      if (VirtualRowList* list = listHolding(&widget)) return list->focusRowBeside(&widget, event.key() == Qt::Key_Up);
    }
    if ((event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) && mods == Qt::NoModifier &&
        &widget == ringed_) {
      auto* button = qobject_cast<QAbstractButton*>(&widget);
      if (button == nullptr || !button->isEnabled()) return false;
      button->click();
      return true;
    }
    return false;
  }

  QPointer<QWidget> ringed_;  // the widget the keys gave the focus to
  bool inRing_ = false;
};

}  // namespace

QWidget* nextInVisualOrder(QWidget* from, bool next) {
  QWidget* window = from->window();
  std::vector<QWidget*> stops;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (w->window() != window || !takesTab(w) || listHolding(w) != nullptr) continue;
    bool shown = true;
    for (QWidget* up = w->parentWidget(); up != nullptr && up != window; up = up->parentWidget()) {
      if (!up->isVisible()) shown = false;
    }
    if (shown) stops.push_back(w);
  }
  if (stops.empty()) return from;
  const std::vector<QWidget*> order = inVisualOrder(std::move(stops));
  // Where `from` stands: itself, or the list that holds it.
  QWidget* here = from;
  if (VirtualRowList* list = listHolding(from)) here = list;
  auto at = std::find(order.begin(), order.end(), here);
  if (at == order.end()) {
    // A widget that is no stop (a panel holding the focus for Return): from its place on the screen.
    const QPoint place = laidOutPlace(from);
    at = std::find_if(order.begin(), order.end(), [&](QWidget* w) {
      const QPoint p = laidOutPlace(w);
      return p.y() > place.y() || (p.y() == place.y() && p.x() >= place.x());
    });
    if (!next) return at == order.begin() ? order.back() : *(at - 1);
    return at == order.end() ? order.front() : *at;
  }
  const auto index = static_cast<std::size_t>(at - order.begin());
  const std::size_t count = order.size();
  return order[next ? (index + 1) % count : (index + count - 1) % count];
}

void installKeyboardAccess(QApplication& application) {
  static KeyboardAccess* access = [&application] {
    auto* made = new KeyboardAccess;
    made->setParent(&application);
    application.installEventFilter(made);
    return made;
  }();
  (void)access;
}

}  // namespace quindle::app
