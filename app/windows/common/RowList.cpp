#include "app/windows/common/RowList.h"

#include <QScrollBar>
#include <QVBoxLayout>

#include <utility>

#include "app/theme/AccessibleParts.h"
#include "app/windows/common/AreaScrollBar.h"

namespace quindle::app {

RowList::RowList(std::function<void()> nearEnd, QWidget* parent) : QScrollArea(parent) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBar(new AreaScrollBar(this));
  auto* holder = new QWidget(this);
  markGroup(holder, QAccessible::List, QString());
  holder->setAutoFillBackground(false);
  rows_ = new QVBoxLayout(holder);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(8);
  rows_->addStretch(1);
  setWidget(holder);
  viewport()->setAutoFillBackground(false);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this, nearEnd = std::move(nearEnd)] {
    if (this->nearEnd()) nearEnd();
  });
}

bool RowList::nearEnd() const {
  const int screen = viewport()->height();
  return verticalScrollBar()->value() + 2 * screen >= verticalScrollBar()->maximum() + screen;
}

void RowList::insert(int index, QWidget* row) { rows_->insertWidget(index, row); }

void RowList::takeAll() {
  // From the back: the stretch stays last, and each take is at the end of the layout's list.
  for (int i = rows_->count() - 2; i >= 0; --i) delete rows_->takeAt(i);
}

void RowList::drop(QWidget* row) {
  rows_->removeWidget(row);
  row->hide();
  row->deleteLater();
}

}  // namespace quindle::app
