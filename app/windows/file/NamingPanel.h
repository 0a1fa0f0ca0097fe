// The speaker naming panel: the title, the hint for one voice or several (or, when the voices could not
// be told apart, another title and the reason as a warning), one row per speaker of the
// transcript (colour dot, "Sprecher n", the name field bound to the model's name, the mark of a name the
// transcript suggested, the speaker's sample quote on at most two lines), the re-separation row and the
// two save buttons. The fields write the model's names on every keystroke; the panel keeps no text of its
// own, and rebuilds its rows when the model's transcript changes. Main thread only.
#pragma once

#include <QWidget>

#include <vector>

#include "app/base/Subscription.h"
#include "app/files/FileJobModel.h"

class QComboBox;
class QLineEdit;
class QVBoxLayout;

namespace quindle::app {

class ClampedLabel;
class DorvButton;
class NoteBox;
class PaperButton;
class SymbolMark;
class WindowText;

// The hint over the list: why the voices could not be told apart when the transcript says so; else one
// voice (also without a transcript) or the number of voices, as the separation of the file found them or,
// with `separatedAgainFor` (people asked for, 0 automatic), as the separation made again found them.
[[nodiscard]] std::string namingHint(const std::optional<core::Transcript>& transcript,
                                     std::optional<int> separatedAgainFor = std::nullopt);

class NamingPanel final : public QWidget {
 public:
  struct Row {
    SymbolMark* dot;
    WindowText* label;
    QLineEdit* field;
    WindowText* suggestion;
    ClampedLabel* quote;  // null when the transcript has no quote for the speaker
  };

  explicit NamingPanel(FileJobModel& job, QWidget* parent = nullptr);

  [[nodiscard]] QString titleText() const;
  // The hint, or the warning when the separation failed.
  [[nodiscard]] QString hintText() const;
  [[nodiscard]] bool warningShown() const;
  [[nodiscard]] const std::vector<Row>& rows() const { return rows_; }
  [[nodiscard]] QComboBox* peoplePicker() const { return people_; }
  [[nodiscard]] PaperButton* reseparateButton() const { return reseparate_; }
  [[nodiscard]] DorvButton* saveButton() const { return save_; }
  [[nodiscard]] PaperButton* leaveButton() const { return leave_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  void showTexts();
  void showNames();
  void showSeparating();

  FileJobModel& job_;
  WindowText* title_;
  WindowText* hint_;
  NoteBox* warning_;
  QWidget* list_;
  QVBoxLayout* listColumn_;
  std::vector<Row> rows_;
  QComboBox* people_;
  PaperButton* reseparate_;
  DorvButton* save_;
  PaperButton* leave_;
  std::vector<Subscription> watched_;
};

}  // namespace quindle::app
