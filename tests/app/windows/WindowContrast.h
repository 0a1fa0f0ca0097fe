// The contrast of every text a window shows (TextContrast.h), each measured within the bounds its widget
// draws it in (TextBounds.h) and where the user sees it whole:
// the window is rendered as it paints itself, and then again with each of its scroll areas scrolled page by
// page, so that a text below the fold is measured once it is in view and a text cut by a viewport's edge is
// not measured over what surrounds it. Labels, buttons, combo boxes and the windows' own text widgets count;
// disabled controls are exempt, as WCAG exempts inactive ones.
#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QWidget>

#include <string>
#include <vector>

#include "app/windows/common/ClampedLabel.h"
#include "app/windows/file/WindowText.h"
#include "app/windows/main/ThemedLabel.h"
#include "tests/app/TextContrast.h"
#include "tests/app/windows/TextBounds.h"

namespace quindle::app::testing_contrast {

struct ShownText {
  QWidget* widget;
  QString text;
  QFont font;
};

// The text-showing widgets inside `root` that are visible, enabled and at least a line tall.
inline std::vector<ShownText> windowTexts(QWidget& root) {
  std::vector<ShownText> out;
  for (QWidget* w : root.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&root) || !w->isEnabled() || w->height() < 8 || w->width() < 8) continue;
    if (auto* l = qobject_cast<QLabel*>(w); l != nullptr && !l->text().isEmpty())
      out.push_back({w, l->text(), l->font()});
    if (auto* b = qobject_cast<QAbstractButton*>(w); b != nullptr && !b->text().isEmpty())
      out.push_back({w, b->text(), b->font()});
    if (auto* c = qobject_cast<QComboBox*>(w); c != nullptr && !c->currentText().isEmpty())
      out.push_back({w, c->currentText(), c->font()});
    if (auto* t = dynamic_cast<ThemedLabel*>(w); t != nullptr && !t->text().isEmpty())
      out.push_back({w, t->text(), t->textFont()});
    if (auto* t = dynamic_cast<ClampedLabel*>(w); t != nullptr && !t->text().isEmpty())
      out.push_back({w, t->text(), t->textFont()});
    if (auto* t = dynamic_cast<WindowText*>(w); t != nullptr && !t->text().isEmpty())
      out.push_back({w, t->text(), t->textFont()});
  }
  return out;
}

inline bool largeFont(const QFont& f) {
  const double size = f.pixelSize() > 0 ? f.pixelSize() : f.pointSizeF();
  return largeText(size, f.weight() >= QFont::DemiBold);
}

// The widget's rectangle in `root`'s coordinates when every ancestor up to `root` shows it whole; empty
// when part of it is cut off.
inline QRect wholeInView(const QWidget& widget, QWidget& root) {
  const QRect box(widget.mapTo(&root, QPoint(0, 0)), widget.size());
  QRect seen = box & root.rect();
  for (const QWidget* up = widget.parentWidget(); up != nullptr && up != &root; up = up->parentWidget()) {
    seen &= QRect(up->mapTo(&root, QPoint(0, 0)), up->size());
  }
  return seen == box ? box : QRect();
}

inline QImage renderWindow(QWidget& window) {
  QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  window.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
  p.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

// Every text of `window` measured where it is whole in view, through every page of every scroll area.
inline std::vector<Measured> measureWindow(QWidget& window) {
  std::vector<Measured> out;
  auto measure = [&](const QWidget* within) {
    QApplication::processEvents();
    const QImage image = renderWindow(window);
    for (const ShownText& t : windowTexts(window)) {
      if (within != nullptr && !within->isAncestorOf(t.widget)) continue;
      const QRect whole = wholeInView(*t.widget, window);
      if (whole.isEmpty()) continue;
      // A text drawn nowhere inside its widget has no ink to measure: it counts as unreadable (ratio 1).
      const QRect box = drawnTextBounds(*t.widget).translated(whole.topLeft());
      const double got = box.isEmpty() ? 1.0 : textContrast(image, box);
      out.push_back({got, largeFont(t.font), t.text.toStdString(),
                     std::string(t.widget->metaObject()->className()) + " at " + std::to_string(box.x()) + "," +
                         std::to_string(box.y()) + " " + std::to_string(box.width()) + "×" +
                         std::to_string(box.height()) + (box.isEmpty() ? " (no text drawn inside it)" : "")});
    }
  };
  measure(nullptr);
  for (QAbstractScrollArea* area : window.findChildren<QAbstractScrollArea*>()) {
    QScrollBar* bar = area->verticalScrollBar();
    if (!area->isVisibleTo(&window) || bar == nullptr || bar->maximum() <= bar->minimum()) continue;
    const int page = std::max(1, area->viewport()->height() - 40);
    for (int at = bar->minimum() + page; at < bar->maximum() + page; at += page) {
      bar->setValue(std::min(at, bar->maximum()));
      measure(area);
    }
    bar->setValue(bar->minimum());
  }
  QApplication::processEvents();
  return out;
}

}  // namespace quindle::app::testing_contrast
