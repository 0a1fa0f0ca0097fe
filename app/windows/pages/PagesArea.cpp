/*
 * Shows the model's pages as a scrolling list, or a card with a hint when there are none, below a
 * header with the count and a notice line. Coming on screen or hearing of a saved page only asks
 * the model to reload; its observer then calls rebuild, which refreshes count, heights and rows.
 * The rows always stand for the first pages of the model's list, in its order, and addRows extends
 * them from there. The observers are set up after the widgets they touch.
 */
#include "app/windows/pages/PagesArea.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "app/field/qt/QtPaintedFont.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"
#include "app/windows/common/AreaFont.h"
#include "app/windows/common/AreaHeader.h"
#include "app/windows/common/ClampedLabel.h"
#include "app/windows/common/NoticeLine.h"
#include "app/windows/common/RowList.h"
#include "app/windows/pages/PageRow.h"
#include "core/L10n.h"

namespace quindle::app {
namespace {

using core::LS;
using core::T;

}  // namespace

// Transcripts are whatever is not a dictation, so the two parts add up to the total: five pages
// with three dictations read "5 Seiten · 3 Diktate, 2 Transkripte" in German, a single dictation
// "1 Seite · 1 Diktat, 0 Transkripte".
QString PagesArea::countText(const std::vector<PagesModel::Page>& pages) {
  const auto dictations =
      static_cast<std::size_t>(std::count_if(pages.begin(), pages.end(), [](const auto& p) { return p.isDictation; }));
  return qstr(
      T(LS("{0, plural, one {# Seite} other {# Seiten}} · {1, plural, one {# Diktat} other {# Diktate}}, "
           "{2, plural, one {# Transkript} other {# Transkripte}} · neueste zuoberst",
           pages.size(), dictations, pages.size() - dictations)));
}

PagesArea::PagesArea(Scheduler& scheduler, PageDesktop& desktop, NotificationBus& bus, QWidget* parent)
    : QWidget(parent), desktop_(desktop), model_(scheduler, desktop) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);

  auto* header = new QHBoxLayout;
  const AreaHeader titles = makeAreaHeader(qstr(T(LS("Deine fertigen Seiten"))), this);
  count_ = titles.count;
  header->addLayout(titles.layout, 1);
  auto* folder = new DorvButton(qstr(T(LS("Ordner öffnen"))), Theme::dorv(), this);
  folder->setSymbol("folder");
  folder->setFixedWidth(170);
  folder->setToolTip(qstr(core::T(LS("Öffnet den Ordner Tarnwick mit allen Seiten im Dateimanager"))));
  connect(folder, &QAbstractButton::clicked, this, [this] { model_.openFolder(); });
  header->addWidget(folder, 0, Qt::AlignVCenter);
  column->addLayout(header);
  // Under the folder button and above the rows whose buttons give the other notices.
  notice_ = new NoticeLine(this);
  column->addWidget(notice_);

  list_ = new RowList([this] { addRows(kRowStep); }, this);
  list_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  column->addWidget(list_, 1);

  auto* emptyText = new ClampedLabel(qstr(T(LS("Noch keine Seiten. Sie entstehen, wenn du eine Datei umwandelst oder "
                                               "beim Diktieren «Jedes Diktat zusätzlich als HTML-Seite speichern» "
                                               "ankreuzt."))),
                                     areaFont(13), Theme::muted(), 0, this);
  empty_ = new CardBox(emptyText, this);
  // The text takes the card's whole width and the height its lines need there (aligned left, it was cut).
  empty_->layout()->setAlignment(emptyText, {});
  column->addWidget(empty_);
  column->addStretch(0);

  pagesWatch_ = model_.pages.observe([this](const auto&) { rebuild(); });
  // The outcome is read from the model at the moment the text arrives, so the model has to settle
  // noticeFailed before it changes the notice.
  noticeWatch_ = model_.notice.observe([this](const std::optional<std::string>& text) {
    notice_->setText(text ? qstr(*text) : QString(),
                     model_.noticeFailed() ? NoticeLine::Outcome::failed : NoticeLine::Outcome::done);
    notice_->setVisible(text.has_value());
  });
  // A page saved while the area is hidden is skipped here; the reload in showEvent picks it up.
  savedWatch_ = bus.observe(tarnWickPageSaved, [this](const Notification&) {
    if (isVisible()) model_.reload();
  });
  notice_->setVisible(false);
  rebuild();
}

PagesArea::~PagesArea() = default;

QScrollArea* PagesArea::list() const { return list_; }

void PagesArea::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_.reload();
}

// Continues at rows_.size(), so rows_[i] belongs to pages[i]. With 20 pages and 12 rows, a count
// of 1 makes the row at index 12; once every page has its row, the loop does not run.
void PagesArea::addRows(std::size_t count) {
  const auto& pages = model_.pages.get();
  const std::size_t end = std::min(pages.size(), rows_.size() + count);
  for (std::size_t i = rows_.size(); i < end; ++i) {
    auto* row = new PageRow(pages[i], model_, desktop_, list_->holder());
    list_->insert(static_cast<int>(i), row);
    rows_.push_back(row);
  }
}

void PagesArea::rebuild() {
  const auto& pages = model_.pages.get();
  count_->setText(countText(pages));
  empty_->setVisible(pages.empty());
  list_->setVisible(!pages.empty());
  // As high as four rows where the area has the room, lower where it has not, down to one: in a low window
  // the list scrolls itself, and the window never scrolls it too.
  const int most = static_cast<int>(std::min<std::size_t>(104 * pages.size(), 400));
  list_->setMaximumHeight(most);
  list_->setMinimumHeight(std::min(most, 104));
  if (!isVisible()) list_->resize(list_->width(), most);
  // Read before the rows go, since a shrinking content can pull the scroll position back.
  const int value = list_->verticalScrollBar()->value();
  // At least as many rows as before are asked for, so the old scroll position can be reached
  // again: 20 rows stay 20, while 0 at the first build become 12. addRows stops at the number of
  // pages.
  const std::size_t made = std::max(rows_.size(), kRowBatch);
  // rows_ holds plain pointers, so it is emptied right after the drop; that also makes addRows
  // start again at page 0.
  for (PageRow* row : rows_) list_->drop(row);
  rows_.clear();
  addRows(made);
  list_->verticalScrollBar()->setValue(value);
}

}  // namespace quindle::app
