/*
 * Turns a StepRowState into a mark, a text and their colours: show() stores the state, then pushes
 * it into two child widgets that repaint themselves. A new row has an open circle and no text
 * until show() is called.
 */
#include "app/windows/file/StepRow.h"

#include <QHBoxLayout>

#include "app/theme/Theme.h"
#include "app/windows/file/SymbolMark.h"
#include "app/windows/file/WindowText.h"
#include "core/L10n.h"

namespace quindle::app {

StepRow::StepRow(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setSpacing(8);
  row->setContentsMargins(0, 0, 0, 0);
  mark_ = new SymbolMark("circle", 14, Theme::line(), 16, this);
  text_ = new WindowText(QString(), {13}, Theme::muted(), this);
  row->addWidget(mark_, 0, Qt::AlignVCenter);
  row->addWidget(text_, 1, Qt::AlignVCenter);
}

const std::string& StepRow::symbol() const { return mark_->symbol(); }

void StepRow::show(const StepRowState& state) {
  state_ = state;
  // The order matters: a state that is both done and active gets the check mark.
  if (state.done) {
    mark_->setSymbol("emblem-ok", Theme::dorv());
  } else if (state.active) {
    mark_->setSymbol("circle-dotted", Theme::bronze());
  } else {
    mark_->setSymbol("circle", Theme::line());
  }
  text_->setText(QString::fromStdString(core::T(core::LS(state.text))));
  text_->setColor(state.done || state.active ? Theme::ink() : Theme::muted());
}

}  // namespace quindle::app
