// The speaker naming panel: the title, the hint for one voice or several, one row per speaker of the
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
class PaperButton;
class SymbolMark;
class WindowText;

// The hint over the list: one voice (also without a transcript), else the number of voices.
[[nodiscard]] std::string namingHint(const std::optional<core::Transcript>& transcript);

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

  [[nodiscard]] QString hintText() const;
  [[nodiscard]] const std::vector<Row>& rows() const { return rows_; }
  [[nodiscard]] QComboBox* peoplePicker() const { return people_; }
  [[nodiscard]] PaperButton* reseparateButton() const { return reseparate_; }
  [[nodiscard]] DorvButton* saveButton() const { return save_; }
  [[nodiscard]] PaperButton* leaveButton() const { return leave_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  void showNames();
  void showSeparating();

  FileJobModel& job_;
  WindowText* hint_;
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
