#include "app/windows/history/HistoryArea.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include "app/field/qt/QtPaintedFont.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"
#include "app/windows/common/AreaFont.h"
#include "app/windows/common/AreaHeader.h"
#include "app/windows/common/ClampedLabel.h"
#include "app/windows/common/NoticeLine.h"
#include "app/windows/common/VirtualRowList.h"
#include "app/windows/history/HistoryRow.h"
#include "core/L10n.h"

namespace quindle::app {
namespace {

using core::LS;
using core::T;

}  // namespace

HistoryArea::HistoryArea(Services services, QWidget* parent) : QWidget(parent), services_(std::move(services)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  const AreaHeader header = makeAreaHeader(qstr(T(LS("Alles, was umgewandelt wurde"))), this);
  count_ = header.count;
  column->addLayout(header.layout);

  // Above the list, where it is seen before the entries it speaks of are looked for.
  fileNotice_ = new NoticeLine(this);
  column->addWidget(fileNotice_);
  const auto showFileNotice = [this](const std::optional<std::string>& text) {
    fileNotice_->setText(qstr(text.value_or("")), NoticeLine::Outcome::failed);
    fileNotice_->setVisible(text.has_value());
  };
  fileNoticeWatch_ = services_.history.notice.observe(showFileNotice);
  showFileNotice(services_.history.notice.get());

  tools_ = new QWidget(this);
  auto* tools = new QHBoxLayout(tools_);
  tools->setContentsMargins(0, 0, 0, 0);
  tools->setSpacing(8);
  search_ = new QLineEdit(tools_);
  search_->setPlaceholderText(qstr(T(LS("Im Verlauf suchen"))));
  // The placeholder is gone once something is typed: the field keeps its name.
  search_->setAccessibleName(search_->placeholderText());
  search_->setFont(areaFont(12));
  search_->setClearButtonEnabled(true);
  // The clear button Qt adds shows only a symbol: it is named by what it does.
  for (QToolButton* clear : search_->findChildren<QToolButton*>()) {
    clear->setAccessibleName(qstr(T(LS("Suche leeren"))));
    clear->setToolTip(clear->accessibleName());
  }
  tools->addWidget(search_, 1);
  auto* exportButton = new PaperButton(qstr(T(LS("Alle exportieren"))), tools_);
  exportButton->setSymbol("go-down-circle");
  exportButton->setFixedWidth(150);
  tools->addWidget(exportButton);
  auto* clearButton = new DorvButton(qstr(T(LS("Liste leeren"))), Theme::rec(), tools_);
  clearButton->setSymbol("trash");
  clearButton->setFixedWidth(130);
  tools->addWidget(clearButton);
  column->addWidget(tools_);
  // Right under the buttons that give most notices (export, clear), above the list whose rows give the rest:
  // where the user looks, whatever the list's scroll.
  noticeLine_ = new NoticeLine(this);
  column->addWidget(noticeLine_);
  connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });
  connect(exportButton, &QAbstractButton::clicked, this, [this] { exportAll(); });
  connect(clearButton, &QAbstractButton::clicked, this, [this] { askToClear(); });

  auto* emptyText = new ClampedLabel(
      qstr(T(LS("Noch nichts umgewandelt. Jedes Diktat und jede umgewandelte Datei landet hier, auch wenn du es nicht "
                "eingefügt oder verworfen hast."))),
      areaFont(13), Theme::muted(), 0, this);
  empty_ = new CardBox(emptyText, this);
  // The text takes the card's whole width and the height its lines need there; aligned left it kept its
  // narrow preferred width and the height of two lines, and was cut.
  empty_->layout()->setAlignment(emptyText, {});
  column->addWidget(empty_);

  VirtualRowList::Rows rows;
  rows.make = [this](std::size_t index, QWidget* parent) -> QWidget* {
    return makeRow(services_.history.entries.get()[shown_[index]], parent);
  };
  rows.guess = [this](std::size_t index, int width) {
    const History::Entry& entry = services_.history.entries.get()[shown_[index]];
    return heights_(entry, stateOf(entry.id), width);
  };
  rows.measure = [this](QWidget* widget, int width) {
    const auto* row = static_cast<const HistoryRow*>(widget);
    const int height = row->heightAt(width);
    heights_.remember(row->entry(), row->state(), width, height);
    return height;
  };
  list_ = new VirtualRowList(std::move(rows), this);
  list_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  column->addWidget(list_, 1);
  column->addStretch(0);

  entriesWatch_ = services_.history.entries.observe([this](const std::vector<History::Entry>& entries) {
    index_ = history::searchIndex(entries);
    rebuild();
  });
  convertingWatch_ = services_.history.converting.observe([this](const auto&) { rebuild(); });
  index_ = history::searchIndex(services_.history.entries.get());
  rebuild();
}

HistoryArea::~HistoryArea() {
  for (const Scheduler::TaskId id : timers_) services_.scheduler.cancel(id);
}

HistoryRow* HistoryArea::rowAt(std::size_t index) const { return static_cast<HistoryRow*>(list_->rowAt(index)); }

std::vector<History::Entry> HistoryArea::shown() const {
  const auto& entries = services_.history.entries.get();
  std::vector<History::Entry> out;
  out.reserve(shown_.size());
  for (const std::size_t i : shown_) out.push_back(entries[i]);
  return out;
}

HistoryRowState HistoryArea::stateOf(const Uuid& id) const {
  HistoryRowState state;
  state.expanded = expanded_.contains(id);
  state.copied = copied_ == id;
  state.converting = services_.history.converting.get() == id;
  return state;
}

HistoryRow* HistoryArea::makeRow(const History::Entry& entry, QWidget* parent) {
  const Uuid id = entry.id;
  HistoryRowActions actions;
  actions.convert = [this, id] {
    if (services_.convertKept) services_.convertKept(id);
  };
  actions.copy = [this, entry] { copy(entry); };
  actions.toggle = [this, id] { toggle(id); };
  actions.exportOne = [this, entry] { exportOne(entry); };
  actions.remove = [this, id] { services_.history.deleteEntry(id); };
  return new HistoryRow(entry, stateOf(id), std::move(actions), parent);
}

void HistoryArea::rebuild() {
  const auto& entries = services_.history.entries.get();
  count_->setText(qstr(history::countLine(entries.size())));
  tools_->setVisible(!entries.empty());
  empty_->setVisible(entries.empty());
  list_->setVisible(!entries.empty());
  shown_ = history::matching(index_, search_->text().toStdString());
  fitList();
  // A made row whose entry and look are what it shows stays: making rows is what a keystroke in the search
  // would otherwise wait for.
  std::map<Uuid, std::size_t> place;
  for (const auto& [index, widget] : list_->made()) place.emplace(static_cast<HistoryRow*>(widget)->entry().id, 0);
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    const auto it = place.find(entries[shown_[i]].id);
    if (it != place.end()) it->second = i + 1;
  }
  list_->reset(shown_.size(), [&](QWidget* widget) -> std::optional<std::size_t> {
    const auto* row = static_cast<HistoryRow*>(widget);
    const std::size_t at = place.at(row->entry().id);
    if (at == 0) return std::nullopt;
    const History::Entry& entry = entries[shown_[at - 1]];
    if (row->entry() != entry || row->state() != stateOf(entry.id)) return std::nullopt;
    return at - 1;
  });
  noticeLine_->setVisible(notice_.has_value());
}

void HistoryArea::fitList() {
  const int most = history::listHeight(shown_.size(), !expanded_.empty());
  list_->setMaximumHeight(most);
  list_->setMinimumHeight(std::min(most, history::listHeight(1, false)));
  // Until a window lays the area out, the list is as high as it may be: the rows it makes are those the
  // user will see where there is the room.
  if (!isVisible()) list_->resize(list_->width(), most);
}

void HistoryArea::refreshRow(const Uuid& id) {
  for (const auto& [index, widget] : list_->made()) {
    if (static_cast<HistoryRow*>(widget)->entry().id != id) continue;
    list_->remake(index);
    return;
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
  fitList();
  refreshRow(id);
}

void HistoryArea::exportOne(const History::Entry& entry) {
  const std::string name = "Quindle_" + history::fileStamp(History::timeOf(entry.date));
  const auto file = services_.history.exportEntries({entry}, name);
  if (!file) {
    say(T(LS("Exportieren hat nicht geklappt: %1", name + ".txt")), true);
    return;
  }
  say(T(LS("Gespeichert in Downloads: %1", file->filename().string())));
}

void HistoryArea::exportAll() {
  const std::vector<History::Entry> list = shown();
  const std::string name = "Quindle_Verlauf_" + history::fileStamp(std::chrono::system_clock::now());
  const auto file = services_.history.exportEntries(list, name);
  if (!file) {
    say(T(LS("Exportieren hat nicht geklappt: %1", name + ".txt")), true);
    return;
  }
  say(T(LS("{0, plural, one {# Eintrag} other {# Einträge}} gespeichert in Downloads: {1}", list.size(),
           file->filename().string())));
}

void HistoryArea::askToClear() {
  if (dialog_ != nullptr) return;
  dialog_ = new QMessageBox(this);
  dialog_->setAttribute(Qt::WA_DeleteOnClose);
  dialog_->setIcon(QMessageBox::Warning);
  dialog_->setWindowTitle(qstr(T(LS("Liste leeren?"))));
  dialog_->setText(qstr(T(LS("Liste leeren?"))));
  dialog_->setInformativeText(qstr(core::T(
      LS("Gelöscht werden {0, plural, one {der Eintrag} other {alle # Einträge}} und die gesicherten Aufnahmen. "
         "Danach ist nichts mehr davon auf diesem Computer, auch nicht im Papierkorb.",
         services_.history.entries.get().size()))));
  QPushButton* history =
      dialog_->addButton(qstr(T(LS("Verlauf und Aufnahmen endgültig löschen"))), QMessageBox::DestructiveRole);
  QPushButton* everything =
      dialog_->addButton(qstr(T(LS("Alles löschen, auch die fertigen Seiten"))), QMessageBox::DestructiveRole);
  QPushButton* keep = dialog_->addButton(qstr(T(LS("Behalten"))), QMessageBox::RejectRole);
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

void HistoryArea::say(std::string text, bool failed) {
  notice_ = text;
  noticeLine_->setText(qstr(text), failed ? NoticeLine::Outcome::failed : NoticeLine::Outcome::done);
  noticeLine_->setVisible(true);
  timers_.push_back(services_.scheduler.after(seconds(kNoticeSeconds), [this, text = std::move(text)] {
    if (notice_ != text) return;
    notice_.reset();
    noticeLine_->setVisible(false);
  }));
}

}  // namespace quindle::app
