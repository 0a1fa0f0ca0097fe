/*
 * Lays a warning mark beside a text and paints the rounded ground behind them; the text is kept
 * only in the label, which setText() and text() pass through to.
 */
#include "app/windows/file/NoteBox.h"

#include <QHBoxLayout>
#include <QPainter>

#include "app/theme/Theme.h"
#include "app/windows/file/SymbolMark.h"
#include "app/windows/file/WindowText.h"

namespace quindle::app {

NoteBox::NoteBox(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(6);
  // Aligned to the top, so the mark stays by the first line when the text is taller.
  row->addWidget(new SymbolMark("dialog-warning", 12, Theme::warnText(), 14, this), 0, Qt::AlignTop);
  text_ = new WindowText(QString(), {12, PaintedFontWeight::semibold}, Theme::warnText(), this);
  row->addWidget(text_, 1);
}

void NoteBox::setText(const QString& text) { text_->setText(text); }
QString NoteBox::text() const { return text_->text(); }

void NoteBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(themeColor(this, Theme::warnSoft()));
  p.drawRoundedRect(QRectF(rect()), 10, 10);
}

}  // namespace quindle::app
