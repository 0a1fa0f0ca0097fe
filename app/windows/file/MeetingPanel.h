// The meeting panel, shown over every stage while a meeting records: the badge, the title, the clock
// redrawn once a second from the model's start time, what is recorded, a level meter for the microphone
// and one for the computer's sound (ten times a second), the model's note when only the microphone
// records, and the button that stops the meeting and converts it. Main thread only.
#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>

#include "app/base/Subscription.h"
#include "app/files/FileJobModel.h"

namespace quindle::app {

class DorvBar;
class DorvButton;
class NoteBox;
class WindowText;

class MeetingPanel final : public QWidget {
 public:
  MeetingPanel(FileJobModel& job, std::function<FileJobModel::Date()> now, QWidget* parent = nullptr);

  [[nodiscard]] QString clockText() const;
  [[nodiscard]] bool noteShown() const;
  [[nodiscard]] DorvButton* stopButton() const { return stop_; }
  [[nodiscard]] DorvBar* microphoneMeter() const { return microphone_; }
  [[nodiscard]] DorvBar* systemSoundMeter() const { return systemSound_; }
  // Redraws the clock now, as the once-a-second timer does.
  void tick();
  // Moves the meters to the sources' levels now, as the timer does ten times a second: up at once, down
  // by a step at a time.
  void showLevels();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void showNote();

  FileJobModel& job_;
  std::function<FileJobModel::Date()> now_;
  WindowText* clock_;
  DorvBar* microphone_;
  DorvBar* systemSound_;
  NoteBox* note_;
  DorvButton* stop_;
  QTimer timer_;
  QTimer levelTimer_;
  Subscription noteChanged_;
};

}  // namespace quindle::app
