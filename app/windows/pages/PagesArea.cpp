#include "app/windows/pages/PagesArea.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "app/base/KeyNames.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"
#include "app/windows/common/AreaFont.h"
#include "app/windows/common/ClampedLabel.h"
#include "app/windows/common/NoticeLine.h"
#include "app/windows/pages/PageRow.h"
#include "core/L10n.h"

namespace quindle::app {
namespace {

using core::LS;
using core::T;

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

QString PagesArea::countText(const std::vector<PagesModel::Page>& pages) {
  const auto dictations =
      static_cast<std::size_t>(std::count_if(pages.begin(), pages.end(), [](const auto& p) { return p.isDictation; }));
  return qs(T(LS("%@ Seiten · %@ Diktate, %@ Transkripte · neueste zuoberst", pages.size(), dictations,
                 pages.size() - dictations)));
}

PagesArea::PagesArea(Scheduler& scheduler, PageDesktop& desktop, NotificationBus& bus, QWidget* parent)
    : QWidget(parent), desktop_(desktop), model_(scheduler, desktop) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);

  auto* header = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(
      new ClampedLabel(qs(T(LS("Deine fertigen Seiten"))), areaFont(20, QFont::DemiBold, true), Theme::ink(), 1, this));
  count_ = new ClampedLabel({}, areaFont(12), Theme::muted(), 1, this);
  titles->addWidget(count_);
  header->addLayout(titles, 1);
  auto* folder = new DorvButton(qs(T(LS("Ordner öffnen"))), Theme::dorv(), this);
  folder->setFixedWidth(170);
  folder->setToolTip(qs(KeyNames::linuxT(LS("Öffnet den Ordner Tarnwick mit allen Seiten im Finder"))));
  connect(folder, &QAbstractButton::clicked, this, [this] { model_.openFolder(); });
  header->addWidget(folder, 0, Qt::AlignVCenter);
  column->addLayout(header);

  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* holder = new QWidget(scroll_);
  rowsLayout_ = new QVBoxLayout(holder);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(8);
  rowsLayout_->addStretch(1);
  scroll_->setWidget(holder);
  scroll_->viewport()->setAutoFillBackground(false);
  column->addWidget(scroll_);
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (rows_.size() < model_.pages.get().size() &&
        value + scroll_->viewport()->height() >= scroll_->verticalScrollBar()->maximum())
      addRows(kRowBatch);
  });

  empty_ = new CardBox(new ClampedLabel(qs(T(LS("Noch keine Seiten. Sie entstehen, wenn du eine Datei umwandelst oder "
                                                "beim Diktieren «Jedes Diktat zusätzlich als HTML-Seite speichern» "
                                                "ankreuzt."))),
                                        areaFont(13), Theme::muted(), 0, this),
                       this);
  column->addWidget(empty_);
  notice_ = new NoticeLine(this);
  column->addWidget(notice_);
  column->addStretch(1);

  pagesWatch_ = model_.pages.observe([this](const auto&) { rebuild(); });
  noticeWatch_ = model_.notice.observe([this](const std::optional<std::string>& text) {
    notice_->setText(text ? qs(*text) : QString());
    notice_->setVisible(text.has_value());
  });
  savedWatch_ = bus.observe(tarnWickPageSaved, [this](const Notification&) {
    if (isVisible()) model_.reload();
  });
  notice_->setVisible(false);
  rebuild();
}

PagesArea::~PagesArea() = default;

void PagesArea::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_.reload();
}

void PagesArea::addRows(std::size_t count) {
  const auto& pages = model_.pages.get();
  const std::size_t end = std::min(pages.size(), rows_.size() + count);
  for (std::size_t i = rows_.size(); i < end; ++i) {
    auto* row = new PageRow(pages[i], model_, desktop_, rowsLayout_->parentWidget());
    rowsLayout_->insertWidget(static_cast<int>(i), row);
    rows_.push_back(row);
  }
}

void PagesArea::rebuild() {
  const auto& pages = model_.pages.get();
  count_->setText(countText(pages));
  empty_->setVisible(pages.empty());
  scroll_->setVisible(!pages.empty());
  scroll_->setFixedHeight(static_cast<int>(std::min<std::size_t>(104 * pages.size(), 400)));
  const int value = scroll_->verticalScrollBar()->value();
  const std::size_t made = std::max(rows_.size(), kRowBatch);
  // Later, not now: the row whose button was clicked may be what asked for this.
  for (PageRow* row : rows_) {
    rowsLayout_->removeWidget(row);
    row->hide();
    row->deleteLater();
  }
  rows_.clear();
  addRows(made);
  scroll_->verticalScrollBar()->setValue(value);
}

}  // namespace quindle::app
