// The working panel: what is being converted, the bar, the step and the time still needed, the four step
// rows, the note that finished parts are kept, and "Abbrechen" with its confirmation. Confirming only asks
// the job to stop and logs that; the model moves the stage once the job has stopped. Main thread only.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <string_view>
#include <vector>

#include "app/base/Subscription.h"
#include "app/files/FileJobModel.h"

namespace quindle::app {

class ClampedLabel;
class DorvBar;
class PaperButton;
class StepRow;
class WindowText;

class WorkingPanel final : public QWidget {
 public:
  WorkingPanel(FileJobModel& job, std::function<void(std::string_view)> log, QWidget* parent = nullptr);

  [[nodiscard]] PaperButton* cancelButton() const { return cancel_; }
  // The confirmation while it is shown, else null.
  [[nodiscard]] QMessageBox* confirmation() const { return confirm_; }
  [[nodiscard]] const std::array<StepRow*, 4>& rows() const { return rows_; }
  [[nodiscard]] QString fileNameText() const;
  [[nodiscard]] QString stepText() const;
  [[nodiscard]] QString remainingText() const;
  [[nodiscard]] double barValue() const;

 private:
  void askToCancel();
  void showStep();

  FileJobModel& job_;
  std::function<void(std::string_view)> log_;
  ClampedLabel* fileName_;
  DorvBar* bar_;
  WindowText* step_;
  WindowText* remaining_;
  std::array<StepRow*, 4> rows_{};
  PaperButton* cancel_;
  QPointer<QMessageBox> confirm_;
  std::vector<Subscription> watched_;
};

}  // namespace quindle::app
