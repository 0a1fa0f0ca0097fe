// The saved panel: done (or that nothing was recognised and no page written, or a warning that the voices
// were not told apart), the file's name, where its page was saved, "Seite öffnen" and the reveal in the
// file manager while a page is known (the one with names first), and "Nächste Datei", which returns to the
// drop panel. Main thread.
#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <vector>

#include "app/base/Subscription.h"
#include "app/files/FileJobModel.h"

namespace quindle::app {

class DorvButton;
class NoteBox;
class PaperButton;
class WindowText;

class SavedPanel final : public QWidget {
 public:
  using PageAction = std::function<void(const std::filesystem::path&)>;
  SavedPanel(FileJobModel& job, PageAction open, PageAction reveal, QWidget* parent = nullptr);

  [[nodiscard]] DorvButton* openButton() const { return open_; }
  [[nodiscard]] PaperButton* revealButton() const { return reveal_; }
  [[nodiscard]] PaperButton* nextButton() const { return next_; }
  // Where the page lies ("Gespeichert unter …"); hidden while none is known.
  [[nodiscard]] WindowText* whereText() const { return where_; }
  [[nodiscard]] WindowText* titleText() const { return title_; }
  // Shown when the page holds the whole text without speakers.
  [[nodiscard]] NoteBox* warning() const { return warning_; }

 private:
  void showPage();

  FileJobModel& job_;
  WindowText* title_;
  NoteBox* warning_;
  WindowText* where_;
  DorvButton* open_;
  PaperButton* reveal_;
  PaperButton* next_;
  std::vector<Subscription> watched_;
};

}  // namespace quindle::app
