// The main window's history area: everything dictated and transcribed, newest first, with a search over
// texts and file names, copying, reading in full, exporting one or all shown entries into the Downloads
// folder, converting a kept recording, deleting one entry and clearing all (after asking). All data stays
// in History; the area holds only what it shows (search, expanded rows, the copy mark, the notice), which
// starts afresh each time the area is made. Only the rows in view and near it are made (VirtualRowList).
// Main thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/base/Scheduler.h"
#include "app/base/Subscription.h"
#include "app/model/Clipboard.h"
#include "app/model/History.h"
#include "app/windows/history/HistoryRules.h"
#include "app/windows/history/RowHeights.h"

class QLineEdit;
class QMessageBox;

namespace quindle::app {

class ClampedLabel;
class HistoryRow;
class NoticeLine;
class VirtualRowList;

class HistoryArea final : public QWidget {
 public:
  using Uuid = History::Uuid;
  struct Services {
    History& history;
    Clipboard& clipboard;
    Scheduler& scheduler;
    std::function<void(const Uuid&)> convertKept;  // AppState::convertKept
  };

  static constexpr double kCopiedSeconds = 1.4;
  static constexpr double kNoticeSeconds = 6.0;

  explicit HistoryArea(Services services, QWidget* parent = nullptr);
  ~HistoryArea() override;

  [[nodiscard]] std::vector<History::Entry> shown() const;
  [[nodiscard]] const std::optional<std::string>& notice() const { return notice_; }
  [[nodiscard]] const std::optional<Uuid>& copied() const { return copied_; }
  [[nodiscard]] const std::set<Uuid>& expanded() const { return expanded_; }
  [[nodiscard]] QLineEdit* searchField() const { return search_; }
  [[nodiscard]] VirtualRowList* list() const { return list_; }
  [[nodiscard]] QWidget* toolRow() const { return tools_; }
  [[nodiscard]] QWidget* emptyCard() const { return empty_; }
  [[nodiscard]] ClampedLabel* countLabel() const { return count_; }
  // The line under the list that says how the last action went.
  [[nodiscard]] NoticeLine* noticeLine() const { return noticeLine_; }
  // The line under the header that says what became of the history's file (History::notice), while it has
  // something to say.
  [[nodiscard]] NoticeLine* fileNotice() const { return fileNotice_; }
  // The row of shown entry `index` while it is made (in view or near it), else null.
  [[nodiscard]] HistoryRow* rowAt(std::size_t index) const;
  // The clear dialog while it is open.
  [[nodiscard]] QMessageBox* clearDialog() const { return dialog_; }

  void copy(const History::Entry& entry);
  void toggle(const Uuid& id);
  void exportOne(const History::Entry& entry);
  void exportAll();
  void askToClear();
  void say(std::string text, bool failed = false);

 private:
  void rebuild();
  // The list as high as the rules allow where the area has the room, lower where it has not, down to one
  // row: in a low window the list scrolls itself, and the window never scrolls it too.
  void fitList();
  void refreshRow(const Uuid& id);
  [[nodiscard]] HistoryRowState stateOf(const Uuid& id) const;
  [[nodiscard]] HistoryRow* makeRow(const History::Entry& entry, QWidget* parent);

  Services services_;
  std::optional<std::string> notice_;
  std::optional<Uuid> copied_;
  std::set<Uuid> expanded_;
  history::SearchIndex index_;      // of History's entries as they are now
  std::vector<std::size_t> shown_;  // positions in History's entries
  RowHeights heights_;
  std::vector<Scheduler::TaskId> timers_;

  ClampedLabel* count_ = nullptr;
  QWidget* tools_ = nullptr;
  QLineEdit* search_ = nullptr;
  QWidget* empty_ = nullptr;
  VirtualRowList* list_ = nullptr;
  NoticeLine* noticeLine_ = nullptr;
  NoticeLine* fileNotice_ = nullptr;
  QMessageBox* dialog_ = nullptr;
  Subscription entriesWatch_;
  Subscription convertingWatch_;
  Subscription fileNoticeWatch_;
};

}  // namespace quindle::app
