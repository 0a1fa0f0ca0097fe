#include "app/windows/history/HistoryArea.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/base/KeyNames.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"
#include "app/windows/common/AreaFont.h"
#include "app/windows/common/ClampedLabel.h"
#include "app/windows/common/NoticeLine.h"
#include "app/windows/history/HistoryRow.h"
#include "app/windows/history/HistoryRules.h"
#include "core/L10n.h"

namespace quindle::app {
namespace {

using core::LS;
using core::T;

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

HistoryArea::HistoryArea(Services services, QWidget* parent) : QWidget(parent), services_(std::move(services)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  auto* header = new QVBoxLayout;
  header->setSpacing(2);
  header->addWidget(new ClampedLabel(qs(T(LS("Alles, was umgewandelt wurde"))), areaFont(20, QFont::DemiBold, true),
                                     Theme::ink(), 1, this));
  count_ = new ClampedLabel({}, areaFont(12), Theme::muted(), 1, this);
  header->addWidget(count_);
  column->addLayout(header);

  tools_ = new QWidget(this);
  auto* tools = new QHBoxLayout(tools_);
  tools->setContentsMargins(0, 0, 0, 0);
  tools->setSpacing(8);
  search_ = new QLineEdit(tools_);
  search_->setPlaceholderText(qs(T(LS("Im Verlauf suchen"))));
  search_->setFont(areaFont(12));
  search_->setClearButtonEnabled(true);
  tools->addWidget(search_, 1);
  auto* exportButton = new PaperButton(qs(T(LS("Alle exportieren"))), tools_);
  exportButton->setFixedWidth(150);
  tools->addWidget(exportButton);
  auto* clearButton = new DorvButton(qs(T(LS("Liste leeren"))), Theme::rec(), tools_);
  clearButton->setFixedWidth(130);
  tools->addWidget(clearButton);
  column->addWidget(tools_);
  connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });
  connect(exportButton, &QAbstractButton::clicked, this, [this] { exportAll(); });
  connect(clearButton, &QAbstractButton::clicked, this, [this] { askToClear(); });

  auto* emptyText = new ClampedLabel(
      qs(T(LS("Noch nichts umgewandelt. Jedes Diktat und jede umgewandelte Datei landet hier, auch wenn du es nicht "
              "eingefügt oder verworfen hast."))),
      areaFont(13), Theme::muted(), 0, this);
  empty_ = new CardBox(emptyText, this);
  column->addWidget(empty_);

  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* holder = new QWidget(scroll_);
  holder->setAutoFillBackground(false);
  rowsLayout_ = new QVBoxLayout(holder);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(8);
  rowsLayout_->addStretch(1);
  scroll_->setWidget(holder);
  scroll_->viewport()->setAutoFillBackground(false);
  column->addWidget(scroll_);
  // Rows are made as the list nears its end.
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    const QScrollBar* bar = scroll_->verticalScrollBar();
    if (rows_.size() < shown_.size() && value + scroll_->viewport()->height() >= bar->maximum()) addRows(kRowBatch);
  });

  auto* notice = new NoticeLine(this);
  noticeLine_ = notice;
  column->addWidget(noticeLine_);
  column->addStretch(1);

  entriesWatch_ = services_.history.entries.observe([this](const auto&) { rebuild(); });
  convertingWatch_ = services_.history.converting.observe([this](const auto&) { rebuild(); });
  rebuild();
}

HistoryArea::~HistoryArea() {
  for (const Scheduler::TaskId id : timers_) services_.scheduler.cancel(id);
}

std::vector<History::Entry> HistoryArea::shown() const {
  return history::shownEntries(services_.history.entries.get(), search_->text().toStdString());
}

void HistoryArea::dropRows() {
  // Later, not now: the row whose button was clicked may be what asked for this.
  for (HistoryRow* row : rows_) {
    rowsLayout_->removeWidget(row);
    row->hide();
    row->deleteLater();
  }
  rows_.clear();
}

HistoryRow* HistoryArea::makeRow(const History::Entry& entry) {
  const Uuid id = entry.id;
  HistoryRowState state;
  state.expanded = expanded_.contains(id);
  state.copied = copied_ == id;
  state.converting = services_.history.converting.get() == id;
  HistoryRowActions actions;
  actions.convert = [this, id] {
    if (services_.convertKept) services_.convertKept(id);
  };
  actions.copy = [this, entry] { copy(entry); };
  actions.toggle = [this, id] { toggle(id); };
  actions.exportOne = [this, entry] { exportOne(entry); };
  actions.remove = [this, id] { services_.history.deleteEntry(id); };
  return new HistoryRow(entry, state, std::move(actions), rowsLayout_->parentWidget());
}

void HistoryArea::addRows(std::size_t count) {
  const std::size_t end = std::min(shown_.size(), rows_.size() + count);
  for (std::size_t i = rows_.size(); i < end; ++i) {
    HistoryRow* row = makeRow(shown_[i]);
    rowsLayout_->insertWidget(static_cast<int>(i), row);
    rows_.push_back(row);
  }
}

void HistoryArea::rebuild() {
  const auto& entries = services_.history.entries.get();
  count_->setText(qs(history::countLine(entries.size())));
  tools_->setVisible(!entries.empty());
  empty_->setVisible(entries.empty());
  scroll_->setVisible(!entries.empty());
  shown_ = shown();
  scroll_->setFixedHeight(history::listHeight(shown_.size(), !expanded_.empty()));
  // The rows already made are made again, so that the list keeps its place.
  const int value = scroll_->verticalScrollBar()->value();
  const std::size_t made = std::max(rows_.size(), kRowBatch);
  setUpdatesEnabled(false);
  dropRows();
  addRows(made);
  setUpdatesEnabled(true);
  scroll_->verticalScrollBar()->setValue(value);
  noticeLine_->setVisible(notice_.has_value());
}

void HistoryArea::refreshRow(const Uuid& id) {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i]->entry().id != id) continue;
    HistoryRow* row = makeRow(rows_[i]->entry());
    rowsLayout_->insertWidget(static_cast<int>(i), row);
    rowsLayout_->removeWidget(rows_[i]);
    rows_[i]->hide();
    rows_[i]->deleteLater();
    rows_[i] = row;
  }
}

void HistoryArea::copy(const History::Entry& entry) {
  services_.clipboard.setText(entry.text);
  const std::optional<Uuid> before = copied_;
  copied_ = entry.id;
  if (before) refreshRow(*before);
  refreshRow(entry.id);
  const Uuid id = entry.id;
  timers_.push_back(services_.scheduler.after(seconds(kCopiedSeconds), [this, id] {
    if (copied_ != id) return;
    copied_.reset();
    refreshRow(id);
  }));
}

void HistoryArea::toggle(const Uuid& id) {
  if (!expanded_.erase(id)) expanded_.insert(id);
  scroll_->setFixedHeight(history::listHeight(shown_.size(), !expanded_.empty()));
  refreshRow(id);
}

void HistoryArea::exportOne(const History::Entry& entry) {
  const std::string name = "Quindle_" + history::fileStamp(History::timeOf(entry.date));
  const auto file = services_.history.exportEntries({entry}, name);
  if (!file) {
    say(T(LS("Exportieren hat nicht geklappt: %@", name + ".txt")));
    return;
  }
  say(T(LS("Gespeichert in Downloads: %@", file->filename().string())));
}

void HistoryArea::exportAll() {
  const std::vector<History::Entry> list = shown();
  const std::string name = "Quindle_Verlauf_" + history::fileStamp(std::chrono::system_clock::now());
  const auto file = services_.history.exportEntries(list, name);
  if (!file) {
    say(T(LS("Exportieren hat nicht geklappt: %@", name + ".txt")));
    return;
  }
  say(T(LS("%@ Einträge gespeichert in Downloads: %@", list.size(), file->filename().string())));
}

void HistoryArea::askToClear() {
  if (dialog_ != nullptr) return;
  dialog_ = new QMessageBox(this);
  dialog_->setAttribute(Qt::WA_DeleteOnClose);
  dialog_->setIcon(QMessageBox::Warning);
  dialog_->setWindowTitle(qs(T(LS("Liste leeren?"))));
  dialog_->setText(qs(T(LS("Liste leeren?"))));
  dialog_->setInformativeText(qs(KeyNames::linuxT(
      LS("Gelöscht werden alle %@ Einträge und die gesicherten Aufnahmen. Danach ist nichts mehr davon auf diesem "
         "Mac, auch nicht im Papierkorb.",
         services_.history.entries.get().size()))));
  QPushButton* history =
      dialog_->addButton(qs(T(LS("Verlauf und Aufnahmen endgültig löschen"))), QMessageBox::DestructiveRole);
  QPushButton* everything =
      dialog_->addButton(qs(T(LS("Alles löschen, auch die fertigen Seiten"))), QMessageBox::DestructiveRole);
  QPushButton* keep = dialog_->addButton(qs(T(LS("Behalten"))), QMessageBox::RejectRole);
  dialog_->setDefaultButton(keep);
  dialog_->setEscapeButton(keep);
  connect(dialog_, &QMessageBox::buttonClicked, this, [this, history, everything](QAbstractButton* button) {
    if (button == history) {
      services_.history.clearEverything(false);
      say(T(LS("Verlauf und Aufnahmen gelöscht.")));
    } else if (button == everything) {
      services_.history.clearEverything(true);
      say(T(LS("Alles gelöscht, auch die fertigen Seiten.")));
    }
  });
  connect(dialog_, &QObject::destroyed, this, [this] { dialog_ = nullptr; });
  dialog_->open();
}

void HistoryArea::say(std::string text) {
  notice_ = text;
  static_cast<NoticeLine*>(noticeLine_)->setText(qs(text));
  noticeLine_->setVisible(true);
  timers_.push_back(services_.scheduler.after(seconds(kNoticeSeconds), [this, text = std::move(text)] {
    if (notice_ != text) return;
    notice_.reset();
    noticeLine_->setVisible(false);
  }));
}

}  // namespace quindle::app
