// app/windows/dictation/: the dictation area of the main window and its six panels, one a phase of the
// dictation model. Uses the models, theme/ and the main window's models and labels.
//
// The six panels. Each is made anew when its phase begins and lives as long as the phase; what it shows
// comes from AppState and Settings, and its buttons call the model's operations. Return is the shown
// panel's main button in the ready, recording and result panels. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <optional>
#include <string>

#include "app/base/Subscription.h"
#include "app/model/AppStatePhase.h"
#include "app/windows/dictation/DictationTexts.h"
#include "app/windows/main/MainModels.h"

class QAbstractButton;
class QCheckBox;
#include <QMessageBox>
class QTextEdit;

namespace quindle::app {

class DorvBar;
class DorvButton;
class LevelRings;
class PaperButton;
class RollingClock;
class ThemedLabel;

// A panel that takes Return for its main button when one is given.
class DictationPanel : public QWidget {
 public:
  explicit DictationPanel(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // The main button Return presses; none by default.
  QAbstractButton* returnButton_ = nullptr;
};

class IdlePanel final : public DictationPanel {
 public:
  explicit IdlePanel(const MainModels& models, QWidget* parent = nullptr);
  [[nodiscard]] QAbstractButton& micButton() const { return *mic_; }
  [[nodiscard]] const ThemedLabel& hint() const { return *hint_; }
  // The desktop functions missing here with their fixes; null when none is.
  [[nodiscard]] const ThemedLabel* missingList() const { return missing_; }
  [[nodiscard]] QCheckBox& savePageBox() const { return *savePage_; }

 private:
  void showHint();
  const MainModels& models_;
  QAbstractButton* mic_;
  ThemedLabel* hint_;
  ThemedLabel* missing_ = nullptr;
  QCheckBox* savePage_;
  Subscription readyWatch_;
  Subscription keysWatch_;  // the keys the hint names
  Subscription saveWatch_;
};

class DownloadPanel final : public DictationPanel {
 public:
  // `phase`: a downloadingModel phase, with its progress and sizes.
  explicit DownloadPanel(const AppStatePhase& phase, QWidget* parent = nullptr);
  void setProgress(const AppStatePhase& phase);
  [[nodiscard]] const ThemedLabel& percentLine() const { return *percent_; }

 private:
  DorvBar* bar_;
  ThemedLabel* percent_;
};

class RecordingPanel final : public DictationPanel {
 public:
  explicit RecordingPanel(const MainModels& models, QWidget* parent = nullptr);
  [[nodiscard]] const RollingClock& clock() const { return *clock_; }
  [[nodiscard]] LevelRings& rings() const { return *rings_; }
  [[nodiscard]] QAbstractButton& stopButton() const;
  // The line that says whether the recording is saved as it runs.
  [[nodiscard]] const ThemedLabel& savingLine() const { return *saving_; }

 private:
  LevelRings* rings_;
  RollingClock* clock_;
  ThemedLabel* saving_;
  DictationTexts::MinutesSeconds shownTime_;
  Subscription levelWatch_;
  Subscription elapsedWatch_;
  Subscription keptWatch_;
};

class TranscribingPanel final : public DictationPanel {
 public:
  explicit TranscribingPanel(const MainModels& models, QWidget* parent = nullptr);
  [[nodiscard]] QAbstractButton& cancelButton() const;
  // The open cancel question, or nullptr.
  [[nodiscard]] QMessageBox* question() const { return question_; }
  [[nodiscard]] const ThemedLabel& title() const { return *title_; }

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void cancel();
  void showTexts();
  const MainModels& models_;
  PaperButton* cancel_;
  ThemedLabel* title_;
  ThemedLabel* subtitle_;
  QPointer<QMessageBox> question_;
  Subscription readyWatch_;
};

class ResultPanel final : public DictationPanel {
 public:
  // `page`: the page already written for this text (by automatic saving), if any.
  ResultPanel(const MainModels& models, std::string text, std::optional<std::filesystem::path> page,
              QWidget* parent = nullptr);
  [[nodiscard]] QAbstractButton& newButton() const;
  [[nodiscard]] QAbstractButton& pageButton() const;
  [[nodiscard]] QAbstractButton& copyButton() const;
  [[nodiscard]] bool copied() const { return copied_; }
  [[nodiscard]] QTextEdit& textBox() const { return *box_; }

 private:
  void copy();
  void openPage();
  void setCopied(bool copied);
  const MainModels& models_;
  std::string text_;
  std::optional<std::filesystem::path> page_;
  PaperButton* new_;
  PaperButton* asPage_;
  DorvButton* copy_;
  QTextEdit* box_;
  bool copied_ = false;
};

// A failure. When it is the model's files that do not load, "Modell neu laden" fetches them again and the
// technical cause shows behind "Technische Details"; "Erneut versuchen" loads them again.
class ErrorPanel final : public DictationPanel {
 public:
  ErrorPanel(const MainModels& models, const std::string& message, QWidget* parent = nullptr);
  [[nodiscard]] QAbstractButton& retryButton() const;
  [[nodiscard]] const ThemedLabel& message() const { return *message_; }
  // Only for a model whose files do not load; else null.
  [[nodiscard]] QAbstractButton* reloadButton() const { return reload_; }
  [[nodiscard]] QAbstractButton* detailsButton() const { return details_; }
  [[nodiscard]] const ThemedLabel* cause() const { return cause_; }

 private:
  QAbstractButton* retry_;
  QAbstractButton* reload_ = nullptr;
  QAbstractButton* details_ = nullptr;
  ThemedLabel* cause_ = nullptr;
  ThemedLabel* message_;
};

}  // namespace quindle::app
